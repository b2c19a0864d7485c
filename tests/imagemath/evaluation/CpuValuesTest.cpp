#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

float const nanf = std::numeric_limits<float>::quiet_NaN();
float const inff = std::numeric_limits<float>::infinity();

/// Values computed on the CPU (the GPU evaluator is switched off).
class CpuValuesTest : public ::testing::Test {
 protected:
  GpuEvaluator::CpuOnlyScope cpuOnly;
};

/// The masked 8-bit display value with its mask test on `mask`.
template <typename A>
auto maskedDisplay(InLeaf const& in, std::shared_ptr<Mask> mask, A const& amplitude, float reference,
                   double dynamicRange) {
  return internal::SelectTpl(makeMaskLeaf(in, std::move(mask)) > 0,
                             display(decibel(amplitude, reference, dynamicRange), dynamicRange), Scalar<double>(0.0));
}

TEST_F(CpuValuesTest, MaskedDisplayValuesOfTheLogCompression) {
  // Inside the mask (even columns), DR = 50 dB, reference 1.
  struct Case {
    float amplitude;
    unsigned char stored;
  };
  Case const cases[] = {{0.0f, 1},    {0.1f, 153}, {1.0f, 255}, {3.0f, 255},  {0.001f, 1},
                        {-0.1f, 153}, {nanf, 0},   {inff, 255}, {-inff, 255}};
  int const n = static_cast<int>(std::size(cases));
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
  EXPECT_EQ(elementOf<unsigned char>(*result, 0, 0), 255);
  EXPECT_EQ(elementOf<unsigned char>(*result, 1, 0), 0);
  // The mask received both channels of the pixel, in channel order.
  EXPECT_EQ(mask->lastValue(0), 3.0f);
  EXPECT_EQ(mask->lastValue(1), 4.0f);
  EXPECT_EQ(mask->lastValue(2), 0.0f);
}

TEST_F(CpuValuesTest, MaskedDecibelValuesAreNanOutsideTheMask) {
  auto input = imageOf<float>({2, 1, 1}, 1, [](int, int, int, int) { return 0.1f; });
  auto const tree = Catalogue<InLeaf, SigLeaf>::maskedDecibel(InLeaf(*input), std::make_shared<ColumnMask>(),
                                                              absAmplitude(InLeaf(*input)));
  auto const result = tree.evaluateIntoImage<float>(false);
  EXPECT_NEAR(elementOf<float>(*result, 0, 0), -20.0f, 1e-5f);
  EXPECT_TRUE(std::isnan(elementOf<float>(*result, 1, 0)));
}

TEST_F(CpuValuesTest, DecibelChainFollowsTheWorkedSteps) {
  // A reference of 0.1 divides by the float nearest 0.1, not the double.
  double const amplitude = 0.03;
  auto input = imageOf<double>({1, 1, 1}, 1, [&](int, int, int, int) { return amplitude; });
  auto const result = decibel(absAmplitude(InLeaf(*input)), 0.1f, 60.0).evaluateIntoImage<float>(false);
  double const expected = std::log(amplitude / static_cast<double>(0.1f)) / 2.302585092994046 * 20.0;
  EXPECT_EQ(elementOf<float>(*result, 0, 0), static_cast<float>(expected));
  EXPECT_EQ(result->descriptor().pixelType(), PixelType::Float);
}

TEST_F(CpuValuesTest, MinAndMaxIgnoreOnlyARightNan) {
  auto nanImage = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return nanf; });
  auto one = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return 1.0f; });
  using internal::BinaryOpTpl;
  auto value = [](auto const& tree) { return elementOf<float>(*tree.template evaluateIntoImage<float>(false), 0, 0); };
  EXPECT_TRUE(std::isnan(value(BinaryOpTpl(InLeaf(*nanImage), InLeaf(*one), ImgOps::max()))));
  EXPECT_EQ(value(BinaryOpTpl(InLeaf(*one), InLeaf(*nanImage), ImgOps::max())), 1.0f);
  EXPECT_TRUE(std::isnan(value(BinaryOpTpl(InLeaf(*nanImage), Scalar<int>(0), ImgOps::min()))));
  EXPECT_EQ(value(BinaryOpTpl(Scalar<int>(0), InLeaf(*nanImage), ImgOps::min())), 0.0f);
}

TEST_F(CpuValuesTest, LeavesReadTheirValuesThroughShiftAndScale) {
  auto input = imageOf<short>({2, 1, 1}, 1, [](int x, int, int, int) { return static_cast<short>(x == 0 ? 30 : -128); });
  ImageDescriptor d = input->descriptor();
  auto memory = input->sharedMem();
  auto& typed = dynamic_cast<TypedImage<short>&>(*memory);
  // value = stored / scale - shift
  typed = TypedImage<short>([&] {
    ImageDescriptor scaled = d;
    scaled.setShift(10.0);
    scaled.setScale(2.0);
    return scaled;
  }());
  typed.at(0, 0) = 30;
  typed.at(1, 0) = -128;
  auto const value = (InLeaf(*input) * 1.0).evaluateIntoImage<float>(false);
  EXPECT_EQ(elementOf<float>(*value, 0, 0), 5.0f);
  EXPECT_EQ(elementOf<float>(*value, 1, 0), -74.0f);
  auto const raw = (InLeaf(*input, true) * 1.0).evaluateIntoImage<float>(false);
  EXPECT_EQ(elementOf<float>(*raw, 0, 0), 30.0f);
}

TEST_F(CpuValuesTest, IntegerInputsWidenExactly) {
  auto big = imageOf<unsigned int>({1, 1, 1}, 1, [](int, int, int, int) { return 4294967295u; });
  EXPECT_EQ(elementOf<double>(*InLeaf(*big).evaluateIntoImage<double>(false), 0, 0), 4294967295.0);
  auto low = imageOf<char>({1, 1, 1}, 1, [](int, int, int, int) { return static_cast<char>(-128); });
  EXPECT_EQ(elementOf<float>(*absAmplitude(InLeaf(*low)).evaluateIntoImage<float>(false), 0, 0), 128.0f);
}

TEST_F(CpuValuesTest, ChannelReductionAddsChannelsInOrder) {
  auto input = imageOf<double>({1, 1, 1}, 3, [](int, int, int, int c) { return c == 0 ? 1e16 : c == 1 ? 1.0 : -1e16; });
  using Sum = internal::ChannelReductionTpl<ImgOps::add, InLeaf>;
  // (1e16 + 1) - 1e16 in double is 0; any other order would give 1.
  EXPECT_EQ(elementOf<double>(*Sum(InLeaf(*input)).evaluateIntoImage<double>(false), 0, 0), 0.0);
}

TEST_F(CpuValuesTest, IqMixingMultipliesTheBroadcastInputWithTheSignal) {
  auto input = imageOf<short>({3, 2, 1}, 1, [](int x, int y, int, int) { return static_cast<short>(2 + x + 10 * y); });
  auto signal = imageOf<float>({3, 2, 1}, 2, [](int, int, int, int c) { return c == 0 ? 0.5f : -0.25f; });
  auto const mixed = Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*input), SigLeaf(*signal)).evaluateIntoImage<float>(false);
  ASSERT_EQ(mixed->descriptor().channels(), 2);
  EXPECT_EQ(elementOf<float>(*mixed, 0, 0, 0, 0), 1.0f);
  EXPECT_EQ(elementOf<float>(*mixed, 0, 0, 0, 1), -0.5f);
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
  signalLeaf.setSize({20, 4, 1});
  auto const mixed = Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*input), signalLeaf).evaluateIntoImage<float>(false);
  ASSERT_EQ(mixed->descriptor().dimensions(), Eigen::Vector3i(20, 4, 1));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) {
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
  edge.setOffset({-2, 0, 0});
  out = edge;
  for (int x : {0, 1, 2}) EXPECT_EQ(elementOf<float>(*destination, x, 1), 10.0f) << x;
  EXPECT_EQ(elementOf<float>(*destination, 3, 1), 11.0f);
  EXPECT_EQ(elementOf<float>(*destination, 5, 1), 13.0f);

  CoordSigLeaf transposed{SigLeaf(*image)};
  transposed.setAxisOrder({1, 0, 2});
  out = transposed;
  // Output column x runs along image rows: (x, y) reads image (y, x).
  EXPECT_EQ(elementOf<float>(*destination, 2, 1), 21.0f);
  EXPECT_EQ(elementOf<float>(*destination, 5, 0), 20.0f);

  ImageDescriptor scaled = image->descriptor();
  scaled.setScale(2.0);
  scaled.setShift(1.0);
  auto shifted = std::make_unique<SharedImage>(scaled);
  fillImage<float>(*shifted, [](int, int, int, int) { return 8.0f; });
  CoordSigLeaf border{SigLeaf(*shifted, false, MagFilter::Nearest, Wrap::ClampToBorder, {0.5f, 0, 0, 0})};
  border.setOffset({-2, 0, 0});
  out = border;
  EXPECT_EQ(elementOf<float>(*destination, 0, 0), 0.5f);
  EXPECT_EQ(elementOf<float>(*destination, 2, 0), 3.0f);
  EXPECT_EQ(elementOf<float>(*destination, 5, 0), 3.0f);
}

TEST_F(CpuValuesTest, RawDestinationsStoreTheComputedValue) {
  auto input = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return 1.5f; });
  ImageDescriptor d(PixelType::Float, {1, 1, 1}, 1);
  d.setShift(1.0);
  d.setScale(2.0);
  SharedImage destination(d);
  Array<SharedImage, void, false> scaled(destination);
  scaled = InLeaf(*input) * 1.0f;
  EXPECT_EQ(elementOf<float>(destination, 0, 0), 5.0f);
  Array<SharedImage, void, false> raw(destination, true);
  raw = InLeaf(*input) * 1.0f;
  EXPECT_EQ(elementOf<float>(destination, 0, 0), 1.5f);
}

TEST_F(CpuValuesTest, ADisplayOfAScaledInputIsNotRescaledByTheInputsMapping) {
  // A 16-bit input whose stored values map to [-1, 1): value = stored / 32768.
  ImageDescriptor d(PixelType::Short, {2, 1, 1}, 1);
  d.setScale(32768.0);
  SharedImage input(d);
  fillImage<short>(input, [](int x, int, int, int) { return static_cast<short>(x == 0 ? 3277 : 32767); });
  auto const result = display(decibel(absAmplitude(InLeaf(input)), 1.0f, 50.0), 50.0).evaluateIntoImage<unsigned char>(false);
  EXPECT_EQ(result->descriptor().shift(), 0.0);
  EXPECT_EQ(result->descriptor().scale(), 1.0);
  // 3277 / 32768 is about 0.1: -20 dB, (30 * 254 / 50) + 1 = 153.4.
  EXPECT_EQ(elementOf<unsigned char>(*result, 0, 0), 153);
  EXPECT_EQ(elementOf<unsigned char>(*result, 1, 0), 255);
}

TEST_F(CpuValuesTest, HalfFloatImagesAreReadAsTheirValues) {
  auto half = imageOf<float>({2, 1, 1}, 1, [](int x, int, int, int) { return x == 0 ? 0.5f : -2.25f; },
                             PixelType::HalfFloat);
  auto const doubled = (InLeaf(*half) * 2.0).evaluateIntoImage<float>(false);
  EXPECT_EQ(elementOf<float>(*doubled, 0, 0), 1.0f);
  EXPECT_EQ(elementOf<float>(*doubled, 1, 0), -4.5f);
}

TEST_F(CpuValuesTest, ResultsKeepOrResetTheExpressionsShiftAndScale) {
  ImageDescriptor d(PixelType::Short, {2, 1, 1}, 1);
  d.setShift(4.0);
  d.setScale(0.5);
  SharedImage input(d);
  fillImage<short>(input, [](int, int, int, int) { return 3; });
  auto const kept = InLeaf(input).evaluateIntoImage<float>(false);
  EXPECT_EQ(kept->descriptor().shift(), 4.0);
  EXPECT_EQ(kept->descriptor().scale(), 0.5);
  EXPECT_EQ(elementOf<float>(*kept, 0, 0), 3.0f);
  auto const reset = InLeaf(input).evaluateIntoImage<float>(true);
  EXPECT_EQ(reset->descriptor().shift(), 0.0);
  EXPECT_EQ(reset->descriptor().scale(), 1.0);
  EXPECT_EQ(elementOf<float>(*reset, 0, 0), 3.0f / 0.5f - 4.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath
