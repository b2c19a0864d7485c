/*
 * Checks convolutionFilterThread1D, the per-thread body of the 1D filter, by running it on the
 * host for every thread through runEveryThread. It also checks storeFromFloat, which turns a float
 * sum into the stored element type. Output i is the sum of taps[j] times the input at i + j − h,
 * where h is half the tap count; samples beyond the image add nothing. Integer results are rounded
 * half away from zero and saturated. A typed suite compares every element type and axis against
 * that direct sum, and the last test shows the launch shape leaves results unchanged.
 */
#include "gpu/ConvolutionFilterThread1D.h"

#include "KernelTestViews.h"

#include "host/cuda/KernelBlocks.h"
#include "host/cuda/HostLaunch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Valdoran::US::GPU {
namespace {

using Test::makeImage;
using Test::runEveryThread;
using Test::viewOf;

TEST(StoreFromFloatTest, SignedSixteenBitRoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    float value;
    short expected;
  };
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  // Halves go away from zero and values past the range saturate. NaN stores as −32768, and the
  // largest float below one half is expected to store as 1.
  for (auto const& c : {Case{2.5f, 3}, Case{-2.5f, -3}, Case{2.49f, 2}, Case{-0.4f, 0}, Case{40000.0f, 32767},
                        Case{-40000.0f, -32768}, Case{32767.4f, 32767}, Case{-32768.4f, -32768}, Case{nan, -32768},
                        Case{inf, 32767}, Case{-inf, -32768}, Case{0.49999997f, 1}})
    EXPECT_EQ(storeFromFloat<short>(c.value), c.expected) << c.value;
}

TEST(StoreFromFloatTest, OtherIntegerTypesSaturateToTheirOwnRange) {
  // Each integer type clamps to its own limits; unsigned NaN gives 0. The value −1234567.5 is
  // exact in float and rounds away from zero to −1234568, while float passes through unchanged.
  EXPECT_EQ(storeFromFloat<unsigned char>(-3.0f), 0);
  EXPECT_EQ(storeFromFloat<unsigned char>(254.5f), 255);
  EXPECT_EQ(storeFromFloat<unsigned char>(300.0f), 255);
  EXPECT_EQ(storeFromFloat<char>(-200.0f), -128);
  EXPECT_EQ(storeFromFloat<char>(126.6f), 127);
  EXPECT_EQ(storeFromFloat<unsigned short>(70000.0f), 65535);
  EXPECT_EQ(storeFromFloat<unsigned short>(std::nanf("")), 0);
  EXPECT_EQ(storeFromFloat<int>(3e9f), std::numeric_limits<int>::max());
  EXPECT_EQ(storeFromFloat<int>(-3e9f), std::numeric_limits<int>::min());
  EXPECT_EQ(storeFromFloat<int>(-1234567.5f), -1234568);
  EXPECT_EQ(storeFromFloat<unsigned int>(5e9f), std::numeric_limits<unsigned int>::max());
  EXPECT_EQ(storeFromFloat<unsigned int>(-5.0f), 0u);
  EXPECT_EQ(storeFromFloat<float>(-2.75f), -2.75f);
}

/// Runs the body of the instance (T, Axis) over `in` and returns the output.
template <typename T, int Axis>
TypedImage<T> filter(TypedImage<T>& in, TypedImage<float>& taps) {
  // The output takes the input's descriptor, so each thread writes the sample at its own
  // coordinate.
  TypedImage<T> out(in.descriptor());
  runEveryThread(in.descriptor(), [&](uint3 thread) {
    convolutionFilterThread1D<T, float, Axis>(thread, viewOf(in), viewOf(out), viewOf(taps));
  });
  return out;
}

TEST(ConvolutionFilterThread1DTest, FiveOnesOverARowSumOnlyTheSamplesInside) {
  auto in = makeImage<float>(5, 1, 1);
  for (int x = 0; x < 5; ++x) in.at(x, 0) = static_cast<float>(x + 1);
  auto taps = makeImage<float>(5, 1, 1);
  for (int j = 0; j < 5; ++j) taps.at(j, 0) = 1.0f;
  auto out = filter<float, 0>(in, taps);
  std::vector<float> const expected{6, 10, 15, 14, 12};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.at(x, 0), expected[x]) << x;
}

TEST(ConvolutionFilterThread1DTest, EvenTapCountsReachOneSampleFurtherBack) {
  auto in = makeImage<float>(6, 1, 1);
  in.at(2, 0) = 1.0f;  // impulse
  auto taps = makeImage<float>(4, 1, 1);
  for (int j = 0; j < 4; ++j) taps.at(j, 0) = static_cast<float>(j + 1);
  auto out = filter<float, 0>(in, taps);
  // out(i) = taps[2 - i + h] with h = 2: taps[4 - i] for i = 1..4.
  std::vector<float> const expected{0, 4, 3, 2, 1, 0};
  // With four taps h = 2, so the window at i covers i−2 to i+1. The impulse is reached from i=1,
  // through taps[3]=4, to i=4, through taps[0]=1; tap order is not reversed.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(out.at(x, 0), expected[x]) << x;
}

TEST(ConvolutionFilterThread1DTest, ThirtyTwoBitSamplesAreRoundedToFloat) {
  auto in = makeImage<int>(1, 1, 1);
  in.at(0, 0) = 16777217;  // 2^24 + 1 has no float
  auto taps = makeImage<float>(1, 1, 1);
  taps.at(0, 0) = 1.0f;
  // The sample is turned into float before summing, so even a unit tap loses the low bit of 2^24 +
  // 1.
  EXPECT_EQ((filter<int, 0>(in, taps).at(0, 0)), 16777216);
}

/// Every element type and axis against the direct sum of the filter's
/// definition. Samples and taps are small dyadic numbers, so every partial
/// sum is exact in float and double alike and the stores can be compared
/// exactly, half-way cases included.
template <typename T>
class ConvolutionFilterInstanceTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 6, kHeight = 5, kSlices = 4;

  static double sample(int x, int y, int z) {
    int const v = (x * 7 + y * 3 + z * 5) % 11;
    // Values run 0 to 10, or −5 to 5 for signed types. With the negative tap, sums for unsigned
    // types can drop below zero and test saturation at 0.
    return std::is_signed_v<T> ? v - 5 : v;
  }

  void SetUp() override {
    in = std::make_unique<TypedImage<T>>(makeImage<T>(kWidth, kHeight, kSlices));
    for (int z = 0; z < kSlices; ++z)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) in->at(x, y, z) = static_cast<T>(sample(x, y, z));
    taps = std::make_unique<TypedImage<float>>(makeImage<float>(5, 1, 1));
    // Every tap is a multiple of 0.25, so sums such as 2.5 land exactly half way and test the
    // rounding rule.
    float const values[] = {0.25f, -1.0f, 2.5f, 0.5f, 1.0f};
    for (int j = 0; j < 5; ++j) taps->at(j, 0) = values[j];
  }

  template <int Axis>
  void check() {
    auto out = filter<T, Axis>(*in, *taps);
    int const extent[] = {kWidth, kHeight, kSlices};
    for (int z = 0; z < kSlices; ++z)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          int const coordinate[] = {x, y, z};
          double sum = 0.0;
          for (int j = 0; j < 5; ++j) {
            // This is the filter's window: tap j reads the sample j − 2 along the axis, and
            // samples beyond the image are skipped as zeros.
            int s = coordinate[Axis] + j - 2;
            if (s < 0 || s >= extent[Axis]) continue;
            int p[] = {x, y, z};
            p[Axis] = s;
            sum += taps->at(j, 0) * sample(p[0], p[1], p[2]);
          }
          // The exact double sum is passed through float and storeFromFloat to give the element
          // the body must store.
          T expected = storeFromFloat<T>(static_cast<float>(sum));
          ASSERT_EQ(out.at(x, y, z), expected) << "axis " << Axis << " at " << x << "," << y << "," << z;
        }
  }

  std::unique_ptr<TypedImage<T>> in;
  std::unique_ptr<TypedImage<float>> taps;
};

using ElementTypes = ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float>;
TYPED_TEST_SUITE(ConvolutionFilterInstanceTest, ElementTypes);

TYPED_TEST(ConvolutionFilterInstanceTest, MatchesTheDirectSumAlongEveryAxis) {
  this->template check<0>();
  this->template check<1>();
  this->template check<2>();
}

TEST(ConvolutionFilterThread1DTest, ResultsDoNotDependOnTheLaunchShape) {
  auto in = makeImage<float>(37, 19, 3);
  for (std::size_t i = 0; i < in.size(); ++i) in.pointer()[i] = std::sin(0.37f * static_cast<float>(i));
  auto taps = makeImage<float>(7, 1, 1);
  for (int j = 0; j < 7; ++j) taps.at(j, 0) = 0.1f * static_cast<float>(j) - 0.2f;
  auto reference = filter<float, 1>(in, taps);

  TypedImage<float> out(in.descriptor());
  // The fallback launch properties choose grid and block, and runOnHost visits threads in that
  // shape. Every float must equal the reference bit for bit.
  auto const shape = CUDA::Utils::kernelBlocks(in.descriptor().dimensions(), CUDA::Utils::LaunchProperties::fallback());
  ASSERT_EQ(CUDA::runOnHost(shape.grid, shape.block,
                            [&](uint3 t) { convolutionFilterThread1D<float, float, 1>(t, viewOf(in), viewOf(out), viewOf(taps)); }),
            cudaSuccess);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out.pointer()[i], reference.pointer()[i]) << i;
}

}  // namespace
}  // namespace Valdoran::US::GPU
