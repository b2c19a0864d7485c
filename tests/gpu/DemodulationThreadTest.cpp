/*
 * Checks demodulationThread, the per-thread body of demodulation, by running it on the host for
 * every output sample. Along the chosen axis, output i sums taps[j] times a mixing value times the
 * input at i·d + j − h, where h is half the tap count; samples beyond the image are skipped.
 * Channel 0 uses the mix's first value and channel 1 its second, and the axis shrinks to
 * ceil(n/d). The tests trace decimation, a window cut at the start, a cosine at the mixing
 * frequency, typed direct sums, and 16-bit rounding.
 */
#include "gpu/DemodulationThread.h"

#include "KernelTestViews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace Valdoran::US::GPU {
namespace {

using Test::makeImage;
using Test::runEveryThread;
using Test::viewOf;

/// Output of the body of instance (T, Axis) for `in`, mixing signal `mix`
/// (two floats per sample along x) and `taps`, decimated by `d`.
template <typename T, int Axis>
TypedImage<T> demodulate(TypedImage<T>& in, TypedImage<float>& mix, TypedImage<float>& taps, int d) {
  ImageDescriptor outDesc = in.descriptor();
  Eigen::Vector3i size = outDesc.dimensions();
  // Rounding up gives a partial last group its own sample: 10 samples with d = 3 give (10 + 2) / 3
  // = 4.
  size[Axis] = (size[Axis] + d - 1) / d;
  outDesc.setDimensions(size);
  outDesc.setChannels(2);
  TypedImage<T> out(outDesc);
  runEveryThread(outDesc, [&](uint3 thread) {
    demodulationThread<T, Axis>(thread, viewOf(in), viewOf(out), viewOf(mix), viewOf(taps), d);
  });
  return out;
}

// Every sample along x mixes with the same pair (re, im).
TypedImage<float> constantMix(int n, float re, float im) {
  auto mix = makeImage<float>(n, 1, 1, 2);
  for (int s = 0; s < n; ++s) {
    mix.at(s, 0, 0, 0) = re;
    mix.at(s, 0, 0, 1) = im;
  }
  return mix;
}

TEST(DemodulationThreadTest, KeepsEveryDthSampleCentredOnMultiplesOfD) {
  auto in = makeImage<float>(10, 1, 1);
  for (int s = 0; s < 10; ++s) in.at(s, 0) = static_cast<float>(s + 1);
  auto mix = constantMix(10, 1.0f, 2.0f);
  auto taps = makeImage<float>(1, 1, 1);
  taps.at(0, 0) = 1.0f;
  // With one tap, output i is in[3i] times the mix: 3i + 1 in channel 0 and twice that in channel
  // 1. The samples between centres are dropped.
  auto out = demodulate<float, 0>(in, mix, taps, 3);
  ASSERT_EQ(out.descriptor().width(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.at(i, 0, 0, 0), static_cast<float>(3 * i + 1)) << i;
    EXPECT_EQ(out.at(i, 0, 0, 1), static_cast<float>(2 * (3 * i + 1))) << i;
  }
  // Since d = 25 exceeds the length, (10 + 24) / 25 gives a single output centred on sample 0,
  // with value 1.
  auto single = demodulate<float, 0>(in, mix, taps, 25);
  ASSERT_EQ(single.descriptor().width(), 1);
  EXPECT_EQ(single.at(0, 0, 0, 0), 1.0f);
}

TEST(DemodulationThreadTest, WindowOfAnOutputSampleNearTheStart) {
  // 101 taps, d = 2: output sample 10 (centre 20) sums input samples 0 to 70
  // with taps 30 to 100.
  int const n = 200;
  auto in = makeImage<float>(1, n, 1);
  for (int s = 0; s < n; ++s) in.at(0, s) = 1.0f;
  auto mix = constantMix(n, 1.0f, -1.0f);
  auto taps = makeImage<float>(101, 1, 1);
  for (int j = 0; j < 101; ++j) taps.at(j, 0) = static_cast<float>(j);
  // With half-width 50, tap j lands on sample 20 + j − 50, so taps below 30 fall before the start.
  // Taps 30..100 sum to 4615, exact in float, and the −1 mixing value negates it in channel 1.
  auto out = demodulate<float, 1>(in, mix, taps, 2);
  float expected = 0.0f;
  for (int j = 30; j <= 100; ++j) expected += static_cast<float>(j);
  EXPECT_EQ(out.at(0, 10, 0, 0), expected);
  EXPECT_EQ(out.at(0, 10, 0, 1), -expected);
}

TEST(DemodulationThreadTest, CosineAtTheMixingFrequencyGivesTheTapSumInPhase) {
  int const n = 400;
  float const fs = 40.0f, f0 = 5.0f, amplitude = 100.0f;
  auto in = makeImage<float>(n, 1, 1);
  auto mix = makeImage<float>(n, 1, 1, 2);
  for (int s = 0; s < n; ++s) {
    double const phase = 2.0 * M_PI * f0 * s / fs;
    in.at(s, 0) = static_cast<float>(amplitude * std::cos(phase));
    mix.at(s, 0, 0, 0) = static_cast<float>(2.0 * std::cos(phase));
    mix.at(s, 0, 0, 1) = static_cast<float>(-2.0 * std::sin(phase));
  }
  auto taps = makeImage<float>(31, 1, 1);
  double tapSum = 0.0;
  for (int j = 0; j < 31; ++j) {
    // The triangular taps sum to 0.05 × (31 − 240/16) = 0.8, so the in-phase target is 100 × 0.8 =
    // 80.
    taps.at(j, 0) = static_cast<float>(0.05 * (1.0 - std::abs(j - 15) / 16.0));
    tapSum += taps.at(j, 0);
  }
  // Mixing with 2cos gives 1 + cos(2φ), and mixing with −2sin gives −sin(2φ). Since φ grows by π/4
  // per sample, the doubled terms repeat every four samples and the 31 taps nearly cancel them.
  auto out = demodulate<float, 0>(in, mix, taps, 4);
  // Outputs 10..89 have centres 40..356, and their ±15 windows stay within the 400 samples, so no
  // window is cut.
  for (int i = 10; i < 90; ++i) {
    EXPECT_NEAR(out.at(i, 0, 0, 0), amplitude * tapSum, 0.5) << i;
    EXPECT_NEAR(out.at(i, 0, 0, 1), 0.0, 0.5) << i;
  }
}

/// Both element types and all axes against the direct sums of the
/// definition. Samples, mixing values and taps are small dyadic numbers, so
/// all partial sums are exact and 16-bit stores compare exactly.
template <typename T>
class DemodulationInstanceTest : public ::testing::Test {
 protected:
  static constexpr int kExtent[3] = {7, 6, 5};

  // Samples run −6..6. Channel 0 of the mix takes 0, ±0.5 or ±1, and channel 1 takes 0.75, 1 or
  // 1.25, all dyadic.
  static double sample(int x, int y, int z) { return ((x * 5 + y * 3 + z * 7) % 13) - 6; }
  static double mixValue(int s, int c) { return c == 0 ? 0.5 * ((s % 5) - 2) : 0.25 * ((s % 3) - 1) + 1.0; }

  template <int Axis>
  void check(int d) {
    auto in = makeImage<T>(kExtent[0], kExtent[1], kExtent[2]);
    for (int z = 0; z < kExtent[2]; ++z)
      for (int y = 0; y < kExtent[1]; ++y)
        for (int x = 0; x < kExtent[0]; ++x) in.at(x, y, z) = static_cast<T>(sample(x, y, z));
    int const n = kExtent[Axis];
    auto mix = makeImage<float>(n, 1, 1, 2);
    for (int s = 0; s < n; ++s)
      for (int c = 0; c < 2; ++c) mix.at(s, 0, 0, c) = static_cast<float>(mixValue(s, c));
    float const tapValues[] = {0.5f, -1.25f, 3.0f, 0.75f, -0.5f};
    auto taps = makeImage<float>(5, 1, 1);
    for (int j = 0; j < 5; ++j) taps.at(j, 0) = tapValues[j];

    auto out = demodulate<T, Axis>(in, mix, taps, d);
    ImageDescriptor const& od = out.descriptor();
    ASSERT_EQ(od.dimensions()[Axis], (n + d - 1) / d);
    for (int z = 0; z < od.slices(); ++z)
      for (int y = 0; y < od.height(); ++y)
        for (int x = 0; x < od.width(); ++x) {
          int p[] = {x, y, z};
          // The window is centred on the output index times d; for example, output 2 with d = 3
          // centres on input 6.
          int const centre = p[Axis] * d;
          double sums[2] = {0.0, 0.0};
          for (int j = 0; j < 5; ++j) {
            int const s = centre + j - 2;
            if (s < 0 || s >= n) continue;
            p[Axis] = s;
            for (int c = 0; c < 2; ++c) sums[c] += tapValues[j] * mixValue(s, c) * sample(p[0], p[1], p[2]);
          }
          for (int c = 0; c < 2; ++c)
            ASSERT_EQ(out.at(x, y, z, c), storeFromFloat<T>(static_cast<float>(sums[c])))
                << "axis " << Axis << " d " << d << " at " << x << "," << y << "," << z << " channel " << c;
        }
  }
};

using DemodulationTypes = ::testing::Types<short, float>;
TYPED_TEST_SUITE(DemodulationInstanceTest, DemodulationTypes);

TYPED_TEST(DemodulationInstanceTest, MatchesTheDirectSumAlongEveryAxis) {
  // Extents 7 and 5 divide by neither 2 nor 3, so final groups shorter than d are compared as
  // well.
  for (int d : {1, 2, 3}) {
    this->template check<0>(d);
    this->template check<1>(d);
    this->template check<2>(d);
  }
}

TEST(DemodulationThreadTest, SixteenBitOutputRoundsAndSaturates) {
  auto in = makeImage<short>(3, 1, 1);
  in.at(0, 0) = 5;
  in.at(1, 0) = 30000;
  in.at(2, 0) = -30000;
  auto mix = constantMix(3, 0.5f, -2.0f);
  auto taps = makeImage<float>(1, 1, 1);
  taps.at(0, 0) = 1.0f;
  // Each sample is mixed with (0.5, −2) through a unit tap. Then 30000 × −2 = −60000 saturates to
  // −32768, and −30000 × −2 = 60000 saturates to 32767.
  auto out = demodulate<short, 0>(in, mix, taps, 1);
  EXPECT_EQ(out.at(0, 0, 0, 0), 3);  // 2.5 rounds away from zero
  EXPECT_EQ(out.at(0, 0, 0, 1), -10);
  EXPECT_EQ(out.at(1, 0, 0, 0), 15000);
  EXPECT_EQ(out.at(1, 0, 0, 1), -32768);
  EXPECT_EQ(out.at(2, 0, 0, 1), 32767);
}

}  // namespace
}  // namespace Valdoran::US::GPU
