// The ranges of modelled nodes' float values: every float result of an
// operation on values within its operand's range lies within the range
// worked out for it; what could leave the float range is unbounded; and a
// run's shared store threshold keeps to what its bound allows.

#include "imagemath/ImageMath.h"
#include "imagemath/evaluation/AssignLoop.h"
#include "imagemath/evaluation/BinaryOpEvaluation.h"
#include "imagemath/evaluation/UnaryOpEvaluation.h"
#include "imagemath/evaluation/ValueRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace Valdoran::ImageMath::internal {
namespace {

class RangeSource {
 public:
  /// A range of either sign or across zero, from tiny to large magnitudes.
  ValueRange range() {
    float const a = value();
    float const b = pick(4) == 0 ? a : value();
    return {std::fmin(a, b), std::fmax(a, b)};
  }
  float value() { return (pick(2) == 0 ? 1.0f : -1.0f) * std::exp2f(uniform(-30.0f, 30.0f)) * uniform(1.0f, 2.0f); }
  /// A float within the range: its ends, or anywhere between.
  float within(ValueRange r) {
    switch (pick(4)) {
      case 0: return r.least;
      case 1: return r.greatest;
      default: return std::fmin(r.greatest, r.least + (r.greatest - r.least) * uniform(0.0f, 1.0f));
    }
  }
  float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

 private:
  std::mt19937_64 random_{20261215};
};

struct RangeCase {
  char const* name;
  std::function<float(float, float)> value;
  std::function<ValueRange(ValueRange, float)> range;
};

TEST(ValueRangeTest, FloatResultsOfValuesWithinTheOperandsRangeLieWithinTheResultsRange) {
  std::vector<RangeCase> const cases = {
      {"sum", [](float v, float c) { return v + c; },
       [](ValueRange r, float c) { return BinaryOpBound<ImgOps::add>::range(r, c); }},
      {"product", [](float v, float c) { return v * c; },
       [](ValueRange r, float c) { return BinaryOpBound<ImgOps::mult>::range(r, c); }},
      {"minimum", [](float v, float c) { return BinaryOpValue<ImgOps::min>::apply(v, c); },
       [](ValueRange r, float c) { return BinaryOpBound<ImgOps::min>::range(r, c); }},
      {"maximum", [](float v, float c) { return BinaryOpValue<ImgOps::max>::apply(v, c); },
       [](ValueRange r, float c) { return BinaryOpBound<ImgOps::max>::range(r, c); }},
      {"magnitude", [](float v, float) { return std::fabs(v); },
       [](ValueRange r, float) { return UnaryOpBound<ImgOps::abs>::range(r); }},
      {"multiply-add", [](float v, float c) { return std::fma(v, c, 0.37f * c); },
       [](ValueRange r, float c) { return scaledRange(r, c, 0.37f * c); }},
  };
  RangeSource source;
  for (RangeCase const& c : cases) {
    for (int i = 0; i < 20000; ++i) {
      ValueRange const operand = source.range();
      float const constant = source.value();
      ValueRange const result = c.range(operand, constant);
      ASSERT_TRUE(result.bounded()) << c.name;
      for (int k = 0; k < 4; ++k) {
        float const v = source.within(operand);
        float const r = c.value(v, constant);
        EXPECT_TRUE(r >= result.least && r <= result.greatest)
            << c.name << ": " << r << " of " << v << " and " << constant << " outside [" << result.least << ", "
            << result.greatest << "]";
      }
    }
  }
  // Logarithms lie within theirs whatever the operand.
  ValueRange const logarithms = UnaryOpBound<ImgOps::log>::range(ValueRange::unbounded());
  for (float v : {std::numeric_limits<float>::min(), 1e-30f, 1.0f, 3e38f, std::numeric_limits<float>::max()})
    EXPECT_TRUE(std::fabs(FloatLogarithm::apply(v)) <= logarithms.magnitude()) << v;
}

TEST(ValueRangeTest, RangesThatCouldLeaveTheFloatRangeAreUnbounded) {
  ValueRange const large{-1e38f, 1e38f};
  EXPECT_FALSE((BinaryOpBound<ImgOps::mult>::range(large, 3.0f)).bounded());
  EXPECT_FALSE((BinaryOpBound<ImgOps::add>::range(large, 1e38f)).bounded());
  EXPECT_FALSE((BinaryOpBound<ImgOps::mult>::range(ValueRange::unbounded(), 0.0f)).bounded());
  EXPECT_FALSE((BinaryOpBound<ImgOps::add>::range({0.0f, 1.0f}, std::nanf(""))).bounded());
  EXPECT_FALSE((BinaryOpBound<ImgOps::min>::range(ValueRange::unbounded(), 0.0f)).bounded());
  EXPECT_TRUE((BinaryOpBound<ImgOps::mult>::range(large, 1.0f)).bounded());
}

/// A modelled node as the store threshold reads it.
struct RangedNode {
  static constexpr bool kBoundedMagnitude = true;
  ErrorModel errorModel;
  ValueRange range;
};

TEST(ValueRangeTest, ARunsStoreThresholdIsAtMostOneHalfLessTheBoundOfItsGreatestMagnitude) {
  struct Case {
    ErrorModel model;
    ValueRange range;
    bool shared;
  };
  Case const cases[] = {
      {{0x1p-21f, 1.2e-4f}, {0.0f, 255.0f}, true},
      {ErrorModel::exact(), {-1000.0f, 3.0f}, true},
      {{0x1p-21f, 0.0f}, {-0x1p22f, 0.0f}, false},  // conversions beyond 2^22
      {{0x1p-21f, 0.0f}, {0.0f, 8.9e4f}, false},    // a bound above 2^-10
      {{0x1p-21f, 2e-3f}, {-1.0f, 1.0f}, false},
      {ErrorModel::unknown(), {0.0f, 1.0f}, false},
  };
  for (Case const& c : cases) {
    float const threshold = runStoreThreshold(RangedNode{c.model, c.range});
    EXPECT_EQ(threshold > 0.0f, c.shared) << c.range.least << ", " << c.range.greatest;
    if (threshold > 0.0f) {
      double const error = c.model.bounded(c.range.magnitude()).error;
      EXPECT_LE(static_cast<double>(threshold) + error, 0.5);  // distances are compared strictly below it
    }
  }
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
