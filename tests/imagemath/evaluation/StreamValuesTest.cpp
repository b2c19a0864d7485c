/*
 * Tests the noise that a noise expression writes into images when evaluated with a Limited device
 * strategy. Each element must equal NoiseGenerator::value at that element's number, as the tests
 * compute it: pixel index × pair + channel, where pair is the channel count rounded up to even.
 * Further tests cover seeded hash outputs, Poisson and unnamed noise types, rounding into short
 * frames, independence from the OpenMP thread count, and in-place echo sums. Every test owns a
 * GpuEvaluator::CpuOnlyScope through the fixture.
 */
#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::DeviceStrategyWrapperTpl;
using internal::GpuEvaluator;

// Fixture shared by every test below; fillWithNoise is its only helper.
class StreamValuesTest : public ::testing::Test {
 protected:
  /// Fills `frame` with the wrapped noise of the stream.
  static void fillWithNoise(SharedImage& frame, NoiseType type, float a, float b, int seed, bool raw = false) {
    // `out` makes the frame the assignment's destination and passes the raw flag through. The
    // assignment then evaluates the wrapped noise expression into the frame.
    Array<SharedImage, void, false> out(frame, raw);
    out = DeviceStrategyWrapperTpl(makeNoise(frame, type, a, b, seed), DeviceStrategy::Limited);
  }

  // Constructed with each test and destroyed after it, so the scope covers every evaluation in the
  // test.
  GpuEvaluator::CpuOnlyScope cpuOnly;
};

// In a two-channel frame, pixel 0's channels take noise numbers 0 and 1. In a one-channel frame,
// pixel 0 still takes number 0, but pixel 1 takes number 2, so number 1 goes unused.
TEST_F(StreamValuesTest, GaussianNoiseOfSeedZeroPairsNeighbouringElements) {
  SharedImage two(ImageDescriptor(PixelType::Float, {4, 2, 1}, 2));
  fillWithNoise(two, NoiseType::Gaussian, 0.0f, 1.0f, 0);
  // Fixed reference values for seed 0, to within 1e-5.
  EXPECT_NEAR(elementOf<float>(two, 0, 0, 0, 0), 1.01425f, 1e-5f);
  EXPECT_NEAR(elementOf<float>(two, 0, 0, 0, 1), -0.41137f, 1e-5f);

  SharedImage one(ImageDescriptor(PixelType::Float, {4, 2, 1}, 1));
  fillWithNoise(one, NoiseType::Gaussian, 0.0f, 1.0f, 0);
  EXPECT_NEAR(elementOf<float>(one, 0, 0), 1.01425f, 1e-5f);
  // Pixel 1 is the cosine member of the pair of noise numbers 2 and 3.
  internal::NoiseGenerator const generator{internal::pcgHash(0u), NoiseType::Gaussian, 0.0f, 1.0f};
  // A unit-distance bound is used rather than equality, since evaluated values may differ from the
  // generator's by a few units in the last place.
  EXPECT_LE(unitsApart(elementOf<float>(one, 1, 0), generator.value(2)), kCloseNoiseUnits);
  EXPECT_LE(unitsApart(elementOf<float>(two, 1, 0, 0, 0), generator.value(2)), kCloseNoiseUnits);
  EXPECT_LE(unitsApart(elementOf<float>(two, 1, 0, 0, 1), generator.value(3)), kCloseNoiseUnits);
}

// Checks the two-argument pcgHash against fixed outputs, then uniform values, which must equal the
// generator's exactly.
TEST_F(StreamValuesTest, UniformNoiseOfSeedZero) {
  internal::NoiseGenerator const generator{internal::pcgHash(0u), NoiseType::Uniform, 0.0f, 1.0f};
  EXPECT_EQ(internal::pcgHash(1u, 129708002u + 2891336453u), 4031576405u);
  EXPECT_EQ(internal::pcgHash(2u, 129708002u + 2891336453u), 3166609446u);
  EXPECT_EQ(internal::pcgHash(3u, 129708002u + 2891336453u), 2028896913u);
  EXPECT_NEAR(generator.value(0), 0.5493794f, 1e-7f);
  EXPECT_NEAR(generator.value(1), 0.9386745f, 1e-7f);
  SharedImage frame(ImageDescriptor(PixelType::Float, {3, 1, 1}, 2));
  fillWithNoise(frame, NoiseType::Uniform, 0.0f, 1.0f, 0);
  EXPECT_EQ(elementOf<float>(frame, 0, 0, 0, 0), generator.value(0));
  EXPECT_EQ(elementOf<float>(frame, 0, 0, 0, 1), generator.value(1));
  // Pixel 2, channel 1, with two channels: n = 2 × 2 + 1 = 5.
  EXPECT_EQ(elementOf<float>(frame, 2, 0, 0, 1), generator.value(5));
}

// For Poisson noise with parameter a, a = -2 leaves -2 at the sampled pixel, a = 0 gives 0, and a
// = 3 gives no negative element anywhere.
TEST_F(StreamValuesTest, PoissonAndUnknownNoiseTypes) {
  SharedImage frame(ImageDescriptor(PixelType::Float, {8, 8, 1}, 1));
  fillWithNoise(frame, NoiseType::Poisson, -2.0f, 1.0f, 4);
  EXPECT_EQ(elementOf<float>(frame, 5, 5), -2.0f);
  fillWithNoise(frame, NoiseType::Poisson, 0.0f, 1.0f, 4);
  EXPECT_EQ(elementOf<float>(frame, 5, 5), 0.0f);
  fillWithNoise(frame, NoiseType::Poisson, 3.0f, 1.0f, 4);
  // A reference dynamic_cast throws std::bad_cast if the storage is not TypedImage<float>.
  auto const& values = dynamic_cast<TypedImage<float> const&>(*frame.sharedMem());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_GE(values.pointer()[i], 0.0f);

  ImageDescriptor d(PixelType::Float, {2, 1, 1}, 1);
  d.setShift(2.0);
  d.setScale(3.0);
  SharedImage shifted(d);
  // Type 3 is not one of the named NoiseType values. With shift 2 and scale 3 on the descriptor,
  // pixel 1 must read 6.
  fillWithNoise(shifted, static_cast<NoiseType>(3), 1.0f, 1.0f, 0);
  EXPECT_EQ(elementOf<float>(shifted, 1, 0), 6.0f);
}

// Gaussian noise stored into short elements must equal std::round of the float value, which rounds
// halves away from zero.
TEST_F(StreamValuesTest, NoiseIntoShortFramesIsRoundedHalfAwayFromZero) {
  SharedImage frame(ImageDescriptor(PixelType::Short, {16, 4, 1}, 1));
  fillWithNoise(frame, NoiseType::Gaussian, 0.0f, 0.5f, 7);
  internal::NoiseGenerator const generator{internal::pcgHash(7u), NoiseType::Gaussian, 0.0f, 0.5f};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // One channel gives pair 2, so pixel (x, y) takes noise number 2 × (y × 16 + x). Example:
      // (3, 2) takes 2 × 35 = 70.
      float const v = generator.value(static_cast<std::uint32_t>(2 * (y * 16 + x)));
      EXPECT_EQ(elementOf<short>(frame, x, y), static_cast<short>(std::round(v))) << x << "," << y;
    }
  // Stored from single precision when the destination is raw: the same.
  SharedImage raw(ImageDescriptor(PixelType::Short, {16, 4, 1}, 1));
  // Writing raw must give the same stored short as the non-raw frame.
  fillWithNoise(raw, NoiseType::Gaussian, 0.0f, 0.5f, 7, true);
  EXPECT_EQ(elementOf<short>(raw, 3, 2), elementOf<short>(frame, 3, 2));
}

// Rows longer than the loop's runs (of 64 elements), of one and of three
// channels: every element is the generator's value at its own number (to
// the few units in the last place of values computed in vector registers;
// another number's value lies far from it).
TEST_F(StreamValuesTest, NoiseOfLongRowsIsTheGeneratorsValueAtEveryElement) {
  // 150 elements per row exceed the 64-element runs, so each row spans several runs plus a partial
  // one.
  for (NoiseType type : {NoiseType::Gaussian, NoiseType::Uniform, NoiseType::Poisson}) {
    for (int channels : {1, 3}) {
      ImageDescriptor const d(PixelType::Float, {150, 3, 2}, channels);
      SharedImage frame(d);
      fillWithNoise(frame, type, 2.0f, 0.5f, 5);
      internal::NoiseGenerator const generator{internal::pcgHash(5u), type, 2.0f, 0.5f};
      // Rounds the channel count up to even: 1 gives 2 and 3 gives 4.
      std::uint32_t const pair = static_cast<std::uint32_t>(channels + channels % 2);
      for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 150; ++x)
            for (int c = 0; c < channels; ++c) {
              // Example: with 3 channels, x = 1, y = 0, z = 0 and c = 2 give n = 1 × 4 + 2 = 6.
              std::uint32_t const n = static_cast<std::uint32_t>(((z * 3 + y) * 150 + x)) * pair + c;
              // ASSERT stops at the first bad element instead of reporting thousands.
              ASSERT_LE(unitsApart(elementOf<float>(frame, x, y, z, c), generator.value(n)), kCloseNoiseUnits)
                  << static_cast<int>(type) << ": " << x << ", " << y << ", " << z << ", " << c;
            }
    }
  }
}

TEST_F(StreamValuesTest, NoiseIsTheSameOnOneThreadAndOnMany) {
  auto noiseWith = [](int threads) {
    // The previous OpenMP thread count is restored after the fill, so later tests run with their
    // usual setting.
    int const previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto frame = std::make_unique<SharedImage>(ImageDescriptor(PixelType::Float, {6, 5, 11}, 3));
    fillWithNoise(*frame, NoiseType::Gaussian, 1.0f, 2.0f, 12);
    omp_set_num_threads(previous);
    return frame;
  };
  auto const one = noiseWith(1);
  auto const four = noiseWith(4);
  auto const& a = dynamic_cast<TypedImage<float> const&>(*one->sharedMem());
  auto const& b = dynamic_cast<TypedImage<float> const&>(*four->sharedMem());
  // Requires bitwise-equal floats, not closeness: the split over threads must not change any
  // element.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.pointer()[i], b.pointer()[i]) << i;
}

// The frame starts at 100 everywhere and the echo is 3 + x - z, so the sums are worked out by
// hand.
TEST_F(StreamValuesTest, EchoSumAddsTheScaledEchoInPlace) {
  auto frame = imageOf<short>({3, 2, 9}, 1, [](int, int, int, int) { return static_cast<short>(100); });
  auto echo = imageOf<short>({3, 2, 9}, 1, [](int x, int, int z, int) { return static_cast<short>(3 + x - z); });
  Array<SharedImage, void, false> out(*frame);
  out = Catalogue<InLeaf, SigLeaf>::echoSum(SigLeaf(*frame), SigLeaf(*echo));  // amplitude 0.5
  EXPECT_EQ(elementOf<short>(*frame, 0, 0, 0), 102);  // 101.5 rounds away from zero
  EXPECT_EQ(elementOf<short>(*frame, 2, 1, 8), 99);   // 100 + 0.5 * (3 + 2 - 8) = 98.5
  // Adds ten times the echo to the frame in place. At (0, 0, 0): 102 + 10 × 3 = 132.
  out = internal::BinaryOpTpl(SigLeaf(*frame), DeviceStrategyWrapperTpl(SigLeaf(*echo) * 10.0f, DeviceStrategy::Limited),
                              ImgOps::add());
  EXPECT_EQ(elementOf<short>(*frame, 0, 0, 0), 132);

  // The amplitude acts as the float nearest 0.1, widened to double.
  auto exact = imageOf<double>({1, 1, 1}, 1, [](int, int, int, int) { return 0.0; });
  auto ten = imageOf<double>({1, 1, 1}, 1, [](int, int, int, int) { return 10.0; });
  Array<SharedImage, void, false> sum(*exact);
  sum = internal::BinaryOpTpl(SigLeaf(*exact), DeviceStrategyWrapperTpl(SigLeaf(*ten) * 0.1f, DeviceStrategy::Limited),
                              ImgOps::add());
  // 0.1f is not exactly 0.1, so this product is slightly above 1.0. Exact equality therefore shows
  // the float constant was kept, not replaced by the double 0.1.
  EXPECT_EQ(elementOf<double>(*exact, 0, 0), 10.0 * static_cast<double>(0.1f));
}

}  // namespace
}  // namespace Valdoran::ImageMath
