#include "tests/imagemath/support/ImageValues.h"

#include "host/cuda/CpuIsa.h"
#include "host/imagemath/GpuEvaluator.h"
#include "host/imagemath/makeNoise.h"
#include "imagemath/ImageMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// A frame filled with the stream's tree: a noise leaf in a device-strategy
/// wrapper.
struct NoiseCase {
  char const* what;
  NoiseType type;
  float a;
  float b;
  PixelType pixel;
  Eigen::Vector3i extent;
  int channels = 1;
  int seed = 1;
  double shift = 0.0;
  double scale = 1.0;
  bool raw = false;

  ImageDescriptor descriptor() const {
    ImageDescriptor d(pixel, extent, channels);
    d.setShift(shift);
    d.setScale(scale);
    return d;
  }
  internal::NoiseGenerator generator() const {
    return {internal::pcgHash(static_cast<std::uint32_t>(seed)), type, a, b};
  }
  std::string name() const { return std::string(what) + ", " + CUDA::cpuIsaName(CUDA::cpuIsa()); }
};

std::unique_ptr<SharedImage> noiseFrame(NoiseCase const& c) {
  auto frame = std::make_unique<SharedImage>(c.descriptor());
  Array<SharedImage, void, false> out(*frame, c.raw);
  out = internal::DeviceStrategyWrapperTpl(makeNoise(*frame, c.type, c.a, c.b, c.seed), DeviceStrategy::Limited);
  return frame;
}

/// The noise number of the element at linear index i: its pixel's index
/// times the channels rounded up to even, plus its channel.
std::uint32_t numberOf(ImageDescriptor const& d, std::size_t i) {
  auto const channels = static_cast<std::size_t>(d.channels());
  return static_cast<std::uint32_t>(i / channels * (channels + channels % 2) + i % channels);
}

/// The generator's value of every element, stored as the loop stores it.
template <typename E>
std::vector<E> generatorsStores(NoiseCase const& c) {
  ImageDescriptor const d = c.descriptor();
  internal::NoiseGenerator const g = c.generator();
  std::vector<E> stores(d.elementCount());
  for (std::size_t i = 0; i < stores.size(); ++i)
    stores[i] = internal::storeValue<E>(static_cast<double>(g.value(numberOf(d, i))), c.raw, c.shift, c.scale);
  return stores;
}

/// The elements whose bounded value, stored as it is, would differ from the
/// generator's store: those the loop must evaluate on their own.
template <typename E>
int elementsRoundedOtherwise(NoiseCase const& c) {
  ImageDescriptor const d = c.descriptor();
  internal::NoiseGenerator const g = c.generator();
  std::vector<E> const expected = generatorsStores<E>(c);
  int count = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::uint32_t const n = numberOf(d, i);
    float v;
    internal::BoundedNoise::values(g, &n, 1, &v);
    count += internal::storeValue<E>(static_cast<double>(v), c.raw, c.shift, c.scale) != expected[i];
  }
  return count;
}

template <typename E>
E const* elementsOf(SharedImage const& frame) {
  return dynamic_cast<TypedImage<E> const&>(*frame.mem()).pointer();
}

/// Every instance of the loop stores the generator's values into an
/// integer destination, bit for bit.
void expectGeneratorsIntegerStores(NoiseCase const& c) {
  Utils::visitPixelType(
      c.pixel,
      [&](auto tag) {
        using E = decltype(tag);
        if constexpr (std::is_integral_v<E>) {
          std::vector<E> const expected = generatorsStores<E>(c);
          for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
            CUDA::CpuIsaScope scope(isa);
            auto const frame = noiseFrame(c);
            E const* stored = elementsOf<E>(*frame);
            int differing = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
              if (stored[i] != expected[i] && ++differing <= 3)
                ADD_FAILURE() << c.name() << ": element " << i << " is " << +stored[i] << ", not " << +expected[i];
            EXPECT_EQ(differing, 0) << c.name();
          }
        } else {
          ADD_FAILURE() << c.what << ": not an integer destination";
        }
      },
      [] {});
}

class NoiseEvaluationTest : public ::testing::Test {
 protected:
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
};

float const kNaN = std::numeric_limits<float>::quiet_NaN();
float const kInfinity = std::numeric_limits<float>::infinity();

// Frames of every integer type, rows longer than a run and of widths that no
// vector width divides, one to three channels, destinations with shift and
// scale and raw ones, and parameters without a bound (evaluated exactly).
TEST_F(NoiseEvaluationTest, IntegerStoresAreTheGeneratorsBitForBit) {
  NoiseCase const cases[] = {
      {"the stream's frames", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Short, {192, 300, 2}},
      // Seeds whose frames have a value next to a half (element number
      // 102360: -1/2 in vectors, just above it in the generator; 130406:
      // just below 3/2 in vectors).
      {"a frame of seed 706", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Short, {192, 300, 2}, 1, 706},
      {"a frame of seed 3079", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Short, {192, 300, 2}, 1, 3079},
      {"three channels", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Short, {37, 5, 3}, 3, 7},
      {"chars", NoiseType::Gaussian, 2.0f, 3.5f, PixelType::Char, {150, 7, 1}, 1, 3},
      {"ints of a large spread", NoiseType::Gaussian, -100.0f, 3000.0f, PixelType::Int, {1000, 30, 1}, 1, 11},
      {"unsigned shorts", NoiseType::Gaussian, 0.0f, 20000.0f, PixelType::UShort, {333, 40, 1}, 1, 12},
      {"unsigned ints", NoiseType::Gaussian, 1e5f, 1e5f, PixelType::UInt, {100, 50, 1}, 1, 13},
      {"beyond 2^22", NoiseType::Gaussian, 0.0f, 1e9f, PixelType::Int, {100, 20, 1}, 1, 14},
      {"Poisson, two channels", NoiseType::Poisson, 3.0f, 1.0f, PixelType::UChar, {64, 9, 1}, 2, 15},
      {"Poisson, small mean", NoiseType::Poisson, 0.25f, 2.0f, PixelType::Short, {129, 3, 1}, 1, 16},
      {"Poisson, negative mean", NoiseType::Poisson, -2.0f, 1.0f, PixelType::Short, {10, 1, 1}, 1, 17},
      {"uniform", NoiseType::Uniform, -300.5f, 300.5f, PixelType::Short, {77, 13, 1}, 1, 18},
      {"unknown type", static_cast<NoiseType>(3), 1.0f, 1.0f, PixelType::Int, {20, 2, 1}, 1, 19},
      {"shifted and scaled", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Short, {200, 20, 1}, 1, 20, 1.5, 100.0},
      {"shifted and scaled, raw", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Short, {200, 20, 1}, 1, 20, 1.5, 100.0,
       true},
      {"NaN mean", NoiseType::Gaussian, kNaN, 1.0f, PixelType::Int, {70, 2, 1}, 1, 21},
      {"infinite spread", NoiseType::Gaussian, 0.0f, kInfinity, PixelType::Int, {70, 2, 1}, 1, 22},
  };
  for (NoiseCase const& c : cases) expectGeneratorsIntegerStores(c);
  // Where the values computed in vectors would round otherwise, the loop
  // evaluated the elements on their own.
  EXPECT_GT(elementsRoundedOtherwise<short>(cases[1]), 0);
  EXPECT_GT(elementsRoundedOtherwise<short>(cases[2]), 0);
  EXPECT_GT(elementsRoundedOtherwise<int>(cases[5]), 0);
  EXPECT_GT(elementsRoundedOtherwise<unsigned short>(cases[6]), 0);
}

/// Whether the destination stores values as they come: raw, or shift 0 and
/// scale 1 (a sum and a product that change no float).
bool keepsValues(NoiseCase const& c) { return c.raw || (c.shift == 0.0 && c.scale == 1.0); }

/// Every instance of the loop stores values within a few units in the last
/// place of the generator's into a floating-point destination that keeps
/// them as they are, where the processor computes them in vector registers;
/// the baseline instance, and destinations that map the values, store the
/// generator's. Returns the largest distance seen.
std::int64_t expectCloseFloatingPointStores(NoiseCase const& c) {
  std::int64_t worst = 0;
  Utils::visitPixelType(
      c.pixel,
      [&](auto tag) {
        using E = decltype(tag);
        if constexpr (std::is_floating_point_v<E>) {
          std::vector<E> const expected = generatorsStores<E>(c);
          for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
            CUDA::CpuIsaScope scope(isa);
            bool const close = CUDA::cpuIsa() != CUDA::CpuIsa::Baseline && keepsValues(c);
            auto const frame = noiseFrame(c);
            E const* stored = elementsOf<E>(*frame);
            std::int64_t farthest = 0;
            std::size_t differing = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
              // The values are floats, widened exactly into doubles.
              std::int64_t const units = unitsApart(static_cast<float>(stored[i]), static_cast<float>(expected[i]));
              farthest = std::max(farthest, units);
              differing += units != 0;
            }
            EXPECT_LE(farthest, close ? kCloseNoiseUnits : 0) << c.name();
            worst = std::max(worst, farthest);
            // Values of a library logarithm and cosine: some differ where
            // the loop computed its own (for parameters with a bound).
            if (close && c.type != NoiseType::Uniform && internal::BoundedNoise::errorModel(c.generator()).known()) {
              EXPECT_GT(differing, 0u) << c.name();
            }
          }
        } else {
          ADD_FAILURE() << c.what << ": not a floating-point destination";
        }
      },
      [] {});
  return worst;
}

TEST_F(NoiseEvaluationTest, FloatingPointStoresLieWithinAFewUnitsOfTheGenerators) {
  NoiseCase const cases[] = {
      {"the stream's noise in floats", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Float, {192, 100, 2}},
      {"a mean, three channels", NoiseType::Gaussian, 2.0f, 0.5f, PixelType::Float, {150, 3, 2}, 3, 5},
      {"a large negative mean", NoiseType::Gaussian, -100.0f, 30.0f, PixelType::Float, {300, 20, 1}, 2, 8},
      {"doubles", NoiseType::Gaussian, 0.0f, 1.0f, PixelType::Double, {129, 10, 1}, 1, 9},
      {"Poisson", NoiseType::Poisson, 3.0f, 1.0f, PixelType::Float, {200, 10, 1}, 1, 10},
      {"Poisson of a small mean, doubles", NoiseType::Poisson, 0.25f, 2.0f, PixelType::Double, {200, 10, 1}, 1, 11},
      {"uniform", NoiseType::Uniform, -1.0f, 3.0f, PixelType::Float, {100, 10, 1}, 1, 12},
      {"raw", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Float, {100, 10, 1}, 1, 13, 1.0, 2.0, true},
      {"shifted and scaled", NoiseType::Gaussian, 0.0f, 0.5f, PixelType::Float, {100, 10, 1}, 1, 13, 1.0, 2.0},
      {"NaN spread", NoiseType::Gaussian, 0.0f, kNaN, PixelType::Float, {70, 2, 1}, 1, 14},
  };
  std::int64_t worst = 0;
  for (NoiseCase const& c : cases) worst = std::max(worst, expectCloseFloatingPointStores(c));
  std::printf("noise in floating-point destinations: at most %lld units in the last place from the generator's"
              " (bound %lld)\n",
              static_cast<long long>(worst), static_cast<long long>(kCloseNoiseUnits));
}

// Spreads that are no powers of two scale the standard normal's distance
// from the generator's by up to twice in units of the product's last place,
// and the product and the mean's sum round once more: the bound holds for
// every spread and mean, not only where the values keep the standard
// normal's mantissas.
TEST_F(NoiseEvaluationTest, FloatingPointStoresKeepTheBoundForEverySpreadAndMean) {
  Eigen::Vector3i const frame{64, 866, 3};
  std::vector<NoiseCase> cases{{"Gaussian", NoiseType::Gaussian, 0.0f, 3.0f, PixelType::Float, frame, 1, 1}};
  int seed = 2;
  for (float spread : {0.7f, 1.7f, 3.0f, 100.0f, 1500.3f}) {
    for (float mean : {0.0f, 0.3f, -2.5f, 1000.0f}) {
      cases.push_back({"Gaussian", NoiseType::Gaussian, mean, spread, PixelType::Float, frame, 1, seed++});
      if (mean >= 0.0f)
        cases.push_back({"Poisson", NoiseType::Poisson, mean, spread, PixelType::Float, {64, 300, 1}, 1, seed++});
    }
  }
  cases.push_back({"three channels", NoiseType::Gaussian, 0.0f, 3.0f, PixelType::Float, {64, 100, 2}, 3, seed++});
  cases.push_back({"doubles", NoiseType::Gaussian, 5.0f, 1.7f, PixelType::Double, {64, 200, 1}, 1, seed++});
  std::int64_t worst = 0;
  for (NoiseCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << "mean " << c.a << ", spread " << c.b << ", seed " << c.seed);
    worst = std::max(worst, expectCloseFloatingPointStores(c));
  }
  std::printf("at most %lld units in the last place (bound %lld)\n", static_cast<long long>(worst),
              static_cast<long long>(kCloseNoiseUnits));
}

// Noise in a half-float destination is what the same noise in a float one
// becomes in a 16-bit float texture, for the values computed in vector
// registers as for the generator's own, through a scale too.
TEST_F(NoiseEvaluationTest, HalfFloatStoresAreTheHalvesOfTheFloatStores) {
  NoiseCase const cases[] = {
      {"the stream's noise", NoiseType::Gaussian, 0.0f, 3.0f, PixelType::HalfFloat, {64, 300, 2}},
      {"Poisson", NoiseType::Poisson, 2.0f, 1.7f, PixelType::HalfFloat, {100, 30, 1}, 1, 4},
      {"large values", NoiseType::Gaussian, 100.0f, 30000.0f, PixelType::HalfFloat, {100, 30, 1}, 1, 5},
      {"scaled", NoiseType::Gaussian, 0.0f, 0.7f, PixelType::HalfFloat, {100, 30, 1}, 3, 6, 0.5, 1e-3},
  };
  for (NoiseCase const& c : cases) {
    NoiseCase asFloat = c;
    asFloat.pixel = PixelType::Float;
    for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
      CUDA::CpuIsaScope scope(isa);
      auto const half = noiseFrame(c);
      auto const floats = noiseFrame(asFloat);
      float const* stored = elementsOf<float>(*half);
      float const* values = elementsOf<float>(*floats);
      int differing = 0;
      for (std::size_t i = 0, n = c.descriptor().elementCount(); i < n; ++i)
        if (stored[i] != internal::halfTowardZero(values[i]) && ++differing <= 3)
          ADD_FAILURE() << c.name() << ": element " << i << " is " << stored[i] << " for " << values[i];
      EXPECT_EQ(differing, 0) << c.name();
    }
  }
}

}  // namespace
}  // namespace Valdoran::ImageMath
