/*
 * Checks how images with a shift and scale mapping are read and written on the CPU. Leaves read
 * value = stored / scale - shift unless asked for raw values. Destinations store the inverse of
 * their mapping unless raw. Evaluation into a new image either keeps the expression's mapping or
 * resets it to identity and converts. Further tests cover exact widening of wide integers, the
 * absolute value of the lowest char, and half-float inputs.
 */
#include "CpuValuesTestSupport.h"

#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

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
  // 30 / 2 - 10 = 5 and -128 / 2 - 10 = -74.
  EXPECT_EQ(elementOf<float>(*value, 0, 0), 5.0f);
  EXPECT_EQ(elementOf<float>(*value, 1, 0), -74.0f);
  // Passing true reads the stored 30 without the mapping.
  auto const raw = (InLeaf(*input, true) * 1.0).evaluateIntoImage<float>(false);
  EXPECT_EQ(elementOf<float>(*raw, 0, 0), 30.0f);
}

TEST_F(CpuValuesTest, IntegerInputsWidenExactly) {
  auto big = imageOf<unsigned int>({1, 1, 1}, 1, [](int, int, int, int) { return 4294967295u; });
  // 4294967295 needs 32 significant bits, more than a float holds, so only an exact double path
  // gives it back unchanged.
  EXPECT_EQ(elementOf<double>(*InLeaf(*big).evaluateIntoImage<double>(false), 0, 0), 4294967295.0);
  auto low = imageOf<char>({1, 1, 1}, 1, [](int, int, int, int) { return static_cast<char>(-128); });
  // The absolute value of -128 is 128, which no char can hold, so the amplitude must be computed
  // in a wider type.
  EXPECT_EQ(elementOf<float>(*absAmplitude(InLeaf(*low)).evaluateIntoImage<float>(false), 0, 0), 128.0f);
}

TEST_F(CpuValuesTest, RawDestinationsStoreTheComputedValue) {
  auto input = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return 1.5f; });
  ImageDescriptor d(PixelType::Float, {1, 1, 1}, 1);
  d.setShift(1.0);
  d.setScale(2.0);
  SharedImage destination(d);
  Array<SharedImage, void, false> scaled(destination);
  scaled = InLeaf(*input) * 1.0f;
  // A mapped destination stores (value + shift) * scale = (1.5 + 1) * 2 = 5.
  EXPECT_EQ(elementOf<float>(destination, 0, 0), 5.0f);
  Array<SharedImage, void, false> raw(destination, true);
  raw = InLeaf(*input) * 1.0f;
  // A raw destination stores the computed 1.5 as it is.
  EXPECT_EQ(elementOf<float>(destination, 0, 0), 1.5f);
}

TEST_F(CpuValuesTest, HalfFloatImagesAreReadAsTheirValues) {
  auto half = imageOf<float>({2, 1, 1}, 1, [](int x, int, int, int) { return x == 0 ? 0.5f : -2.25f; },
                             PixelType::HalfFloat);
  // 0.5 and -2.25 are exact in half precision, so doubling them gives exact results.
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
  // With the mapping kept, the stored 3 is copied unchanged under shift 4 and scale 0.5.
  EXPECT_EQ(elementOf<float>(*kept, 0, 0), 3.0f);
  auto const reset = InLeaf(input).evaluateIntoImage<float>(true);
  EXPECT_EQ(reset->descriptor().shift(), 0.0);
  EXPECT_EQ(reset->descriptor().scale(), 1.0);
  // Resetting converts to the value: 3 / 0.5 - 4 = 2.
  EXPECT_EQ(elementOf<float>(*reset, 0, 0), 3.0f / 0.5f - 4.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath
