/*
 * Checks that RunLogarithm::apply, which writes the natural logarithms of a run of doubles back
 * over that run using a caller-supplied scratch buffer of kMaxRunLength doubles, gives exactly
 * std::log's results. expectLibraryLogarithms repeats the check under each of three CpuIsa
 * settings. expectLibraryLogarithmsOfThisIsa cuts the inputs into runs of every length and
 * compares each result's bit pattern with std::log's. The tests feed it special values and over
 * three million random doubles.
 */
#include "imagemath/evaluation/RunLogarithm.h"

#include "imagemath/evaluation/ElementPosition.h"

#include "host/cuda/CpuIsa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Valdoran::ImageMath::internal {
namespace {

// Copying the bytes lets results be compared by exact pattern, so -0.0 and 0.0, which == treats as
// equal, count as different.
std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Builds a double from a chosen bit pattern, so the tests can place inputs at exact binary
// positions.
double fromBits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Each run's results overwrite `values` in place, while `inputs` keeps the originals for std::log.
void expectLibraryLogarithmsOfThisIsa(std::vector<double> const& inputs, char const* what) {
  std::vector<double> values = inputs;
  double scratch[kMaxRunLength];
  std::size_t first = 0;
  // Run lengths cycle 1, 2, …, kMaxRunLength, then back to 1, and the last run is cut to what
  // remains. Example: with 5 inputs and kMaxRunLength of at least 3, the counts are 1, 2, then
  // min(3, 2) = 2.
  for (int length = 1; first < values.size(); length = length % kMaxRunLength + 1) {
    int const count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(length), values.size() - first));
    RunLogarithm::apply(values.data() + first, scratch, count);
    first += static_cast<std::size_t>(count);
  }
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    double const expected = std::log(inputs[i]);
    // NaNs are compared by isnan alone, because their sign and payload need not match the
    // library's.
    bool const same = bitsOf(values[i]) == bitsOf(expected) || (std::isnan(values[i]) && std::isnan(expected));
    // Every mismatch is counted, but only the first five are printed, which keeps the failure
    // output short over a million inputs.
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << what << ": log(" << std::hexfloat << inputs[i] << ") gave " << values[i] << ", not " << expected;
  }
  EXPECT_EQ(mismatches, 0u) << what;
}

/// Runs of every length up to the longest, through the run logarithm of
/// each instruction set, each value compared bit for bit with std::log's (any
/// NaN matching any NaN).
void expectLibraryLogarithms(std::vector<double> const& inputs, char const* what) {
  // The CpuIsaScope holds its instruction set until the end of the iteration. The trace names the
  // set that cpuIsa() reports, so each failure shows which set produced it.
  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    SCOPED_TRACE(CUDA::cpuIsaName(CUDA::cpuIsa()));
    expectLibraryLogarithmsOfThisIsa(inputs, what);
  }
}

// Covers both zeros, negatives, the smallest subnormal and normal values, the largest finite
// value, both infinities, NaNs of either sign, the neighbours of 1, and pairs of bit patterns
// lying one step apart on either side of fixed boundaries.
TEST(RunLogarithmTest, SpecialValuesGiveTheLibrarysResults) {
  using L = std::numeric_limits<double>;
  expectLibraryLogarithms({0.0, -0.0, 1.0, -1.0, L::denorm_min(), L::min(), std::nextafter(L::min(), 0.0), L::max(),
                           L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), 2.0, 0.5, 10.0,
                           std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), fromBits(0x3fe5f00000000000ull),
                           fromBits(0x3fe5efffffffffffull), fromBits(0x3fe5800000000000ull),
                           fromBits(0x3fe57fffffffffffull), -L::min()},
                          "special values");
}

TEST(RunLogarithmTest, RandomDoublesOfEveryMagnitudeGiveTheLibrarysResults) {
  // A fixed seed makes every run draw the same inputs, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  std::vector<double> anyBits;
  std::vector<double> nearOne;
  std::vector<double> tableEdges;
  // Draws 1 << 20 = 1048576 values into each of the three sets.
  for (int i = 0; i < 1 << 20; ++i) {
    // Arbitrary bit patterns also produce negatives, subnormals, infinities and NaNs.
    anyBits.push_back(fromBits(random()));
    // Within 1/16 of 1, where the logarithm is small and cancellation looms.
    nearOne.push_back(fromBits(bitsOf(1.0) + (random() % (1ull << 49)) - (1ull << 48)));
    // Around the bounds of the intervals of both tables, in every binade.
    std::uint64_t const edge = i % 2 ? 0x3fe5f00000000000ull + ((random() % 128) << 45)
                                     : 0x3fe5800000000000ull + ((random() % 16) << 48);
    // Each pattern is jittered by -2048 to +2047 in its low bits. It is then moved by (random() %
    // 2046) - 1022 binades, which spreads the same mantissa neighbourhood across the exponent
    // range.
    tableEdges.push_back(fromBits(edge + (random() % 4096) - 2048 + ((random() % 2046) << 52) - (1022ull << 52)));
  }
  expectLibraryLogarithms(anyBits, "any bits");
  expectLibraryLogarithms(nearOne, "near one");
  expectLibraryLogarithms(tableEdges, "table edges");
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
