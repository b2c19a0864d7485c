/*
 * Checks decibel conversion on the CPU. Masked decibel values are NaN outside the mask. A decibel
 * value matches the same computation done in double with the float reference. A display of a
 * scaled 16-bit input is computed on values, and the result carries an identity mapping.
 */
#include "CpuValuesTestSupport.h"

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

TEST_F(CpuValuesTest, MaskedDecibelValuesAreNanOutsideTheMask) {
  auto input = imageOf<float>({2, 1, 1}, 1, [](int, int, int, int) { return 0.1f; });
  auto const tree = Catalogue<InLeaf, SigLeaf>::maskedDecibel(InLeaf(*input), std::make_shared<ColumnMask>(),
                                                              absAmplitude(InLeaf(*input)));
  auto const result = tree.evaluateIntoImage<float>(false);
  // An amplitude of 0.1 gives 20 log10(0.1) = -20 dB; the odd column outside the mask gives NaN.
  EXPECT_NEAR(elementOf<float>(*result, 0, 0), -20.0f, 1e-5f);
  EXPECT_TRUE(std::isnan(elementOf<float>(*result, 1, 0)));
}

TEST_F(CpuValuesTest, DecibelChainFollowsTheWorkedSteps) {
  // A reference of 0.1 divides by the float nearest 0.1, not the double.
  double const amplitude = 0.03;
  auto input = imageOf<double>({1, 1, 1}, 1, [&](int, int, int, int) { return amplitude; });
  auto const result = decibel(absAmplitude(InLeaf(*input)), 0.1f, 60.0).evaluateIntoImage<float>(false);
  // 2.302585092994046 is ln 10, so this is 20 log10(0.03 / float(0.1)), about -10.46 dB, which
  // lies well inside the 60 dB range.
  double const expected = std::log(amplitude / static_cast<double>(0.1f)) / 2.302585092994046 * 20.0;
  EXPECT_EQ(elementOf<float>(*result, 0, 0), static_cast<float>(expected));
  EXPECT_EQ(result->descriptor().pixelType(), PixelType::Float);
}

TEST_F(CpuValuesTest, ADisplayOfAScaledInputIsNotRescaledByTheInputsMapping) {
  // A 16-bit input whose stored values map to [-1, 1): value = stored / 32768.
  ImageDescriptor d(PixelType::Short, {2, 1, 1}, 1);
  d.setScale(32768.0);
  SharedImage input(d);
  fillImage<short>(input, [](int x, int, int, int) { return static_cast<short>(x == 0 ? 3277 : 32767); });
  auto const result = display(decibel(absAmplitude(InLeaf(input)), 1.0f, 50.0), 50.0).evaluateIntoImage<unsigned char>(false);
  // The display result is plain 8-bit values with shift 0 and scale 1, whatever the input's
  // mapping.
  EXPECT_EQ(result->descriptor().shift(), 0.0);
  EXPECT_EQ(result->descriptor().scale(), 1.0);
  // 3277 / 32768 is about 0.1: -20 dB, (30 * 254 / 50) + 1 = 153.4.
  EXPECT_EQ(elementOf<unsigned char>(*result, 0, 0), 153);
  // 32767 / 32768 is just under 1, about 0 dB, which is the top of the scale: 255.
  EXPECT_EQ(elementOf<unsigned char>(*result, 1, 0), 255);
}

}  // namespace
}  // namespace Valdoran::ImageMath
