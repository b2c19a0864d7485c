/*
 * Checks glslFloat, which writes a float as GLSL source text. Whole values keep a ".0" so they
 * stay float literals, and other values read back to the same float. NaN and infinity have no GLSL
 * literal, so they are written as their bit patterns through uintBitsToFloat.
 */
#include "host/imagemath/GlslLiteral.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace Valdoran::ImageMath::internal {
namespace {

TEST(GlslLiteralTest, FloatsAreWrittenAsFloatLiteralsThatReadBackExactly) {
  EXPECT_EQ(glslFloat(0.0f), "0.0");
  EXPECT_EQ(glslFloat(1.0f), "1.0");
  EXPECT_EQ(glslFloat(-2.5f), "-2.5");
  // A fraction with no exact decimal form, a small normal value, the largest finite float and a
  // small negative value must all survive strtof exactly.
  for (float v : {0.1f, 1.1754944e-37f, 3.4028235e38f, -7.25e-5f}) {
    std::string const text = glslFloat(v);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(glslFloat(std::numeric_limits<float>::quiet_NaN()), "uintBitsToFloat(0x7fc00000u)");
  EXPECT_EQ(glslFloat(-std::numeric_limits<float>::infinity()), "uintBitsToFloat(0xff800000u)");
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
