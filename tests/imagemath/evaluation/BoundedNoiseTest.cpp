#include "imagemath/evaluation/BoundedNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Valdoran::ImageMath::internal {
namespace {

/// Every unit value the generator gives: float(h) 2^-32 for the 2^32 hashes
/// h, each distinct float once (all integers below 2^24, then 2^23 per
/// binade), and 1 (the hashes that round up to 2^32).
std::vector<float> everyUnitValue() {
  std::vector<float> units;
  units.reserve((1u << 24) + 8u * (1u << 23) + 1u);
  for (std::uint32_t h = 0; h < (1u << 24); ++h) units.push_back(static_cast<float>(h) * 0x1p-32f);
  for (int binade = 24; binade < 32; ++binade)
    for (std::uint64_t m = 0; m < (1u << 23); ++m)
      units.push_back(static_cast<float>((std::uint64_t{1} << binade) + (m << (binade - 23))) * 0x1p-32f);
  units.push_back(1.0f);
  return units;
}

/// |v - exact| / |exact|, 0 where both are 0.
double relativeError(float v, double exact) {
  double const error = std::fabs(static_cast<double>(v) - exact);
  return error == 0.0 ? 0.0 : error / std::fabs(exact);
}

struct Worst {
  double logarithm = 0.0;
  double libraryLogarithm = 0.0;
  double cosine = 0.0;
  double libraryCosine = 0.0;
  float root = 0.0f;
  float cosineMagnitude = 0.0f;
};

// The bounds stand on this sweep over every input the generator gives the
// three functions (the double functions are within 2^-52 of the exact
// values: far below what is measured). Its own functions keep half of their
// bounds (the margin of two), the C library's functions keep theirs, and
// no standard normal reaches the magnitude that bounds their ranges.
TEST(BoundedNoiseTest, FunctionsKeepTheirBoundsOverEveryInputTheGeneratorGives) {
  std::vector<float> const units = everyUnitValue();
  ASSERT_EQ(units.size(), 83886081u);
  std::int64_t const count = static_cast<std::int64_t>(units.size());
  double logarithm = 0.0, libraryLogarithm = 0.0, cosine = 0.0, libraryCosine = 0.0;
  float root = 0.0f, cosineMagnitude = 0.0f;
#pragma omp parallel for reduction(max : logarithm, libraryLogarithm, cosine, libraryCosine, root, cosineMagnitude)
  for (std::int64_t i = 0; i < count; ++i) {
    float const x = units[static_cast<std::size_t>(i)] + 1e-12f;
    double const exactLogarithm = std::log(static_cast<double>(x));
    float const l = BoundedNoise::logarithm(x);
    logarithm = std::max(logarithm, relativeError(l, exactLogarithm));
    libraryLogarithm = std::max(libraryLogarithm, relativeError(std::log(x), exactLogarithm));
    root = std::max(root, std::sqrt(l * -2.0f));
    float const angle = units[static_cast<std::size_t>(i)] * 6.2831855f;
    for (std::uint32_t odd : {0u, 1u}) {
      double const exact = odd ? std::sin(static_cast<double>(angle)) : std::cos(static_cast<double>(angle));
      float const library = odd ? std::sin(angle) : std::cos(angle);
      float const c = BoundedNoise::cosineOrSine(angle, odd);
      cosine = std::max(cosine, relativeError(c, exact));
      libraryCosine = std::max(libraryCosine, relativeError(library, exact));
      cosineMagnitude = std::max(cosineMagnitude, std::fabs(c));
    }
  }
  EXPECT_LE(logarithm, BoundedNoise::kLogarithmError / 2.0);
  EXPECT_LE(cosine, BoundedNoise::kCosineError / 2.0);
  EXPECT_LE(libraryLogarithm, BoundedNoise::kLibraryError);
  EXPECT_LE(libraryCosine, BoundedNoise::kLibraryError);
  EXPECT_LT(root * cosineMagnitude * (1.0f + 0x1p-23f), BoundedNoise::kLargestStandardNormal);
  EXPECT_EQ(BoundedNoise::logarithm(1.0f), 0.0f);
  EXPECT_EQ(BoundedNoise::cosineOrSine(0.0f, 1u), 0.0f);
}

/// Generators of every type: the stream's, means that cancel part of the
/// random term, spreads from small to large, and parameters that leave
/// the values without a bound.
std::vector<NoiseGenerator> generators() {
  float const inf = std::numeric_limits<float>::infinity();
  float const nan = std::numeric_limits<float>::quiet_NaN();
  return {{pcgHash(1u), NoiseType::Gaussian, 0.0f, 0.5f},     {pcgHash(2u), NoiseType::Gaussian, 2.0f, 0.5f},
          {pcgHash(3u), NoiseType::Gaussian, -100.0f, 30.0f}, {pcgHash(4u), NoiseType::Gaussian, 0.0f, 1e-30f},
          {pcgHash(5u), NoiseType::Poisson, 3.0f, 1.0f},      {pcgHash(6u), NoiseType::Poisson, 0.25f, 2.0f},
          {pcgHash(7u), NoiseType::Poisson, -2.0f, 1.0f},     {pcgHash(8u), NoiseType::Uniform, -1.0f, 1.0f},
          {pcgHash(9u), NoiseType::Uniform, 5.0f, -3e6f},     {pcgHash(10u), static_cast<NoiseType>(3), 1.0f, 1.0f},
          {pcgHash(11u), NoiseType::Gaussian, nan, 1.0f},     {pcgHash(12u), NoiseType::Gaussian, 0.0f, inf},
          {pcgHash(13u), NoiseType::Poisson, inf, 1.0f},      {pcgHash(14u), NoiseType::Gaussian, 0.0f, 0.0f}};
}

bool hasBound(NoiseGenerator const& g) {
  return BoundedNoise::range(g).bounded() && BoundedNoise::errorModel(g).known();
}

// Run after run, every value lies within its bound of the generator's, and
// both lie in the range; close values are the same, or the generator's own
// where the mean cancels the random term.
TEST(BoundedNoiseTest, ValuesLieWithinTheirBoundOfTheGenerators) {
  for (NoiseGenerator const& g : generators()) {
    SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(g.type) << ", a " << g.a << ", b " << g.b);
    bool const expected = std::isfinite(g.a) && std::isfinite(g.b) &&
                          !(g.b == 0.0f && g.type == NoiseType::Gaussian);
    ASSERT_EQ(hasBound(g), expected);
    if (!expected) continue;
    ErrorModel const model = BoundedNoise::errorModel(g);
    ValueRange const range = BoundedNoise::range(g);
    std::uint32_t numbers[kMaxRunLength];
    float values[kMaxRunLength];
    float close[kMaxRunLength];
    for (std::uint32_t first = 0; first < 400000u; first += kMaxRunLength) {
      int const count = kMaxRunLength - static_cast<int>(first / kMaxRunLength % 7);
      for (int i = 0; i < count; ++i) numbers[i] = first * 9973u + static_cast<std::uint32_t>(i);
      BoundedNoise::values(g, numbers, count, values);
      BoundedNoise::closeValues(g, numbers, count, close);
      for (int i = 0; i < count; ++i) {
        float const exact = g.value(numbers[i]);
        ASSERT_LE(std::fabs(static_cast<double>(values[i]) - exact), model.bounded(values[i]).error)
            << numbers[i] << ": " << values[i] << " for " << exact;
        ASSERT_TRUE(values[i] >= range.least && values[i] <= range.greatest) << values[i];
        ASSERT_TRUE(exact >= range.least && exact <= range.greatest) << exact;
        ASSERT_TRUE(close[i] == values[i] || close[i] == exact) << numbers[i];
      }
    }
  }
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
