/*
 * Checks the masked 8-bit display chain on the CPU. maskedDisplay selects the display of the
 * decibel value where the mask leaf is positive, and 0 elsewhere. The first test covers one
 * amplitude per row, in column 0 inside the mask and column 1 outside it, including zero, NaN and
 * infinities. The second test checks that a two-channel amplitude is the root of the sum of
 * squares, and that the mask receives both channels.
 */
#include "CpuValuesTestSupport.h"

#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <utility>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// The masked 8-bit display value with its mask test on `mask`.
template <typename A>
auto maskedDisplay(InLeaf const& in, std::shared_ptr<Mask> mask, A const& amplitude, float reference,
                   double dynamicRange) {
  // A positive mask value selects the display value; any other value gives 0.
  return internal::SelectTpl(makeMaskLeaf(in, std::move(mask)) > 0,
                             display(decibel(amplitude, reference, dynamicRange), dynamicRange), Scalar<double>(0.0));
}

TEST_F(CpuValuesTest, MaskedDisplayValuesOfTheLogCompression) {
  // Inside the mask (even columns), DR = 50 dB, reference 1.
  struct Case {
    float amplitude;
    unsigned char stored;
  };
  // With reference 1 and a 50 dB range, 0.1 is -20 dB and stores 153. Values at or above the
  // reference store 255. 0.001 is -60 dB, below the range, so it stores 1, as zero does. Negative
  // amplitudes use their magnitude. NaN stores 0.
  Case const cases[] = {{0.0f, 1},    {0.1f, 153}, {1.0f, 255}, {3.0f, 255},  {0.001f, 1},
                        {-0.1f, 153}, {nanf, 0},   {inff, 255}, {-inff, 255}};
  int const n = static_cast<int>(std::size(cases));
  // One row per case, two columns: column 0 is inside the mask and column 1 is outside.
  auto input = imageOf<float>({2, n, 1}, 1, [&](int, int y, int, int) { return cases[y].amplitude; });
  auto const tree = maskedDisplay(InLeaf(*input), std::make_shared<ColumnMask>(), absAmplitude(InLeaf(*input)), 1.0f,
                                  50.0);
  auto const result = tree.evaluateIntoImage<unsigned char>(false);
  ASSERT_EQ(result->descriptor().pixelType(), PixelType::UChar);
  for (int y = 0; y < n; ++y) {
    EXPECT_EQ(elementOf<unsigned char>(*result, 0, y), cases[y].stored) << "amplitude " << cases[y].amplitude;
    EXPECT_EQ(elementOf<unsigned char>(*result, 1, y), 0) << "outside the mask";
  }
}

TEST_F(CpuValuesTest, TwoChannelAmplitudeIsTheRootSumOfSquares) {
  auto input = imageOf<short>({2, 1, 1}, 2, [](int, int, int, int c) { return static_cast<short>(c == 0 ? 3 : 4); });
  auto mask = std::make_shared<ColumnMask>();
  auto const tree = maskedDisplay(InLeaf(*input), mask, channelAmplitude(InLeaf(*input)), 5.0f, 50.0);
  auto const result = tree.evaluateIntoImage<unsigned char>(false);
  // Channels 3 and 4 give an amplitude of 5, equal to the reference, which is 0 dB and the top
  // value 255.
  EXPECT_EQ(elementOf<unsigned char>(*result, 0, 0), 255);
  EXPECT_EQ(elementOf<unsigned char>(*result, 1, 0), 0);
  // The mask received both channels of the pixel, in channel order.
  EXPECT_EQ(mask->lastValue(0), 3.0f);
  EXPECT_EQ(mask->lastValue(1), 4.0f);
  EXPECT_EQ(mask->lastValue(2), 0.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath
