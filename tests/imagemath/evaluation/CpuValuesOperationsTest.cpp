/*
 * Checks individual CPU operations and leaves. Min and max return NaN only when the left operand
 * is NaN. Channel reduction adds channels in channel order. IQ mixing multiplies a one-channel
 * input, broadcast over the signal's two channels, and broadcasting follows memory order across
 * differing shapes. Coordinate leaves are read with an offset, a swapped axis order, and
 * clamp-to-edge or clamp-to-border wrapping.
 */
#include "CpuValuesTestSupport.h"

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

TEST_F(CpuValuesTest, MinAndMaxIgnoreOnlyARightNan) {
  auto nanImage = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return nanf; });
  auto one = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return 1.0f; });
  using internal::BinaryOpTpl;
  auto value = [](auto const& tree) { return elementOf<float>(*tree.template evaluateIntoImage<float>(false), 0, 0); };
  // A NaN on the left propagates through max, while a NaN on the right is ignored and the left
  // operand is returned.
  EXPECT_TRUE(std::isnan(value(BinaryOpTpl(InLeaf(*nanImage), InLeaf(*one), ImgOps::max()))));
  EXPECT_EQ(value(BinaryOpTpl(InLeaf(*one), InLeaf(*nanImage), ImgOps::max())), 1.0f);
  EXPECT_TRUE(std::isnan(value(BinaryOpTpl(InLeaf(*nanImage), Scalar<int>(0), ImgOps::min()))));
  // The same holds for min against an integer scalar: a right NaN yields the scalar's 0.
  EXPECT_EQ(value(BinaryOpTpl(Scalar<int>(0), InLeaf(*nanImage), ImgOps::min())), 0.0f);
}

TEST_F(CpuValuesTest, ChannelReductionAddsChannelsInOrder) {
  auto input = imageOf<double>({1, 1, 1}, 3, [](int, int, int, int c) { return c == 0 ? 1e16 : c == 1 ? 1.0 : -1e16; });
  using Sum = internal::ChannelReductionTpl<ImgOps::add, InLeaf>;
  // (1e16 + 1) - 1e16 in double is 0; any other order would give 1.
  EXPECT_EQ(elementOf<double>(*Sum(InLeaf(*input)).evaluateIntoImage<double>(false), 0, 0), 0.0);
}

TEST_F(CpuValuesTest, IqMixingMultipliesTheBroadcastInputWithTheSignal) {
  // Input pixel (x, y) is 2 + x + 10y, and every signal pixel is (0.5, -0.25).
  auto input = imageOf<short>({3, 2, 1}, 1, [](int x, int y, int, int) { return static_cast<short>(2 + x + 10 * y); });
  auto signal = imageOf<float>({3, 2, 1}, 2, [](int, int, int, int c) { return c == 0 ? 0.5f : -0.25f; });
  auto const mixed = Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*input), SigLeaf(*signal)).evaluateIntoImage<float>(false);
  ASSERT_EQ(mixed->descriptor().channels(), 2);
  // Pixel (0, 0) has input 2, giving 2 * 0.5 = 1 and 2 * -0.25 = -0.5.
  EXPECT_EQ(elementOf<float>(*mixed, 0, 0, 0, 0), 1.0f);
  EXPECT_EQ(elementOf<float>(*mixed, 0, 0, 0, 1), -0.5f);
  // Pixel (2, 1) has input 14, giving 7 and -3.5.
  EXPECT_EQ(elementOf<float>(*mixed, 2, 1, 0, 0), 7.0f);
  EXPECT_EQ(elementOf<float>(*mixed, 2, 1, 0, 1), -3.5f);
}

TEST_F(CpuValuesTest, BroadcastOfAnInputOfAnotherShapeReadsTheSamePixel) {
  // A 1 x 20 x 4 input mixed with a signal read as 20 x 4 x 1: the result has
  // the signal's shape, and pixel (x, y) reads the input's pixel (0, x, y),
  // the same position in memory order.
  auto input = imageOf<float>({1, 20, 4}, 1, [](int, int y, int z, int) { return static_cast<float>(1 + y + 100 * z); });
  auto signal = imageOf<float>({20, 1, 1}, 2, [](int x, int, int, int c) { return c == 0 ? 1.0f : static_cast<float>(x); });
  CoordSigLeaf signalLeaf{SigLeaf(*signal)};
  // The 20 x 1 x 1 signal is read as 20 x 4 x 1, and the result takes this shape.
  signalLeaf.setSize({20, 4, 1});
  auto const mixed = Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*input), signalLeaf).evaluateIntoImage<float>(false);
  ASSERT_EQ(mixed->descriptor().dimensions(), Eigen::Vector3i(20, 4, 1));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) {
      // The expected input is read at (0, x, y), the pixel at the same memory position as output
      // (x, y).
      float const in = elementOf<float>(*input, 0, x, y);
      EXPECT_EQ(elementOf<float>(*mixed, x, y, 0, 0), in) << x << "," << y;
      EXPECT_EQ(elementOf<float>(*mixed, x, y, 0, 1), in * static_cast<float>(x)) << x << "," << y;
    }
}

TEST_F(CpuValuesTest, CoordinateReadClampsToTheEdgeOrGivesTheBorderColour) {
  auto image = imageOf<float>({4, 3, 1}, 1, [](int x, int y, int, int) { return static_cast<float>(10 * y + x); });
  auto destination = std::make_unique<SharedImage>(ImageDescriptor(PixelType::Float, {6, 3, 1}, 1));
  Array<SharedImage, float, false> out(*destination);

  CoordSigLeaf edge{SigLeaf(*image)};
  // Output x reads image x - 2. With the default wrap, columns below zero clamp to column 0.
  edge.setOffset({-2, 0, 0});
  out = edge;
  // Output x = 0, 1 and 2 all land on image column 0 of row 1, whose value is 10.
  for (int x : {0, 1, 2}) EXPECT_EQ(elementOf<float>(*destination, x, 1), 10.0f) << x;
  EXPECT_EQ(elementOf<float>(*destination, 3, 1), 11.0f);
  // Output 3 reads image column 1, giving 11, and output 5 reads column 3, giving 13.
  EXPECT_EQ(elementOf<float>(*destination, 5, 1), 13.0f);

  CoordSigLeaf transposed{SigLeaf(*image)};
  transposed.setAxisOrder({1, 0, 2});
  out = transposed;
  // Output column x runs along image rows: (x, y) reads image (y, x).
  EXPECT_EQ(elementOf<float>(*destination, 2, 1), 21.0f);
  // Output (5, 0) reads image (0, 5). Row 5 lies outside the 3 rows and clamps to row 2, giving
  // 20.
  EXPECT_EQ(elementOf<float>(*destination, 5, 0), 20.0f);

  ImageDescriptor scaled = image->descriptor();
  scaled.setScale(2.0);
  scaled.setShift(1.0);
  auto shifted = std::make_unique<SharedImage>(scaled);
  // The stored 8 under scale 2 and shift 1 reads as 8 / 2 - 1 = 3.
  fillImage<float>(*shifted, [](int, int, int, int) { return 8.0f; });
  CoordSigLeaf border{SigLeaf(*shifted, false, MagFilter::Nearest, Wrap::ClampToBorder, {0.5f, 0, 0, 0})};
  border.setOffset({-2, 0, 0});
  out = border;
  // Columns read from before the image give the border colour 0.5 as it is, not passed through the
  // image's mapping.
  EXPECT_EQ(elementOf<float>(*destination, 0, 0), 0.5f);
  EXPECT_EQ(elementOf<float>(*destination, 2, 0), 3.0f);
  EXPECT_EQ(elementOf<float>(*destination, 5, 0), 3.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath
