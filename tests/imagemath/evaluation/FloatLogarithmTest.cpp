#include "imagemath/evaluation/FloatLogarithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Valdoran::ImageMath::internal {
namespace {

float floatOfBits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

/// The largest |apply(x) - log x| / |apply(x)| over the floats whose bits
/// run from `first` below `last` in steps of `step` (the double logarithm is
/// within 2^-52 of the exact value: far below what is measured).
double worstRelativeError(std::uint32_t first, std::uint32_t last, std::uint32_t step) {
  double worst = 0.0;
  for (std::uint64_t bits = first; bits < last; bits += step) {
    float const x = floatOfBits(static_cast<std::uint32_t>(bits));
    float const v = FloatLogarithm::apply(x);
    double const error = std::fabs(static_cast<double>(v) - std::log(static_cast<double>(x)));
    if (error == 0.0) continue;
    double const relative = v == 0.0f ? std::numeric_limits<double>::infinity() : error / std::fabs(v);
    worst = std::max(worst, relative);
  }
  return worst;
}

// The bound holds with its margin of two: half of it is never exceeded.
TEST(FloatLogarithmTest, ErrorsStayWithinTheBoundRelativeToTheResult) {
  double const half = FloatLogarithm::kRelativeError / 2.0;
  // Every float from 1/2 to 2, where the result passes through zero.
  EXPECT_LT(worstRelativeError(0x3f000000u, 0x40000000u, 1), half);
  // Every exponent, both ends of the normal range included.
  EXPECT_LT(worstRelativeError(0x00800000u, 0x7f800000u, 97), half);
  EXPECT_LT(worstRelativeError(0x7f7fff00u, 0x7f800000u, 1), half);
  EXPECT_LT(worstRelativeError(0x00800000u, 0x00800100u, 1), half);
  EXPECT_EQ(FloatLogarithm::apply(1.0f), 0.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
