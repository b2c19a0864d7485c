// One bound for all elements of a chain: every operation's float result lies
// within its model's bound of what the CPU loop's double arithmetic gives
// from any operand within the operand's model, wherever that result is
// finite; and what no bound covers is unknown or NaN.

#include "imagemath/evaluation/ErrorModel.h"
#include "imagemath/evaluation/FloatLogarithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Valdoran::ImageMath::internal {
namespace {

constexpr float kInfinite = std::numeric_limits<float>::infinity();

/// An exact double value, a model and a float within that model of it.
struct Sample {
  double exact;
  float value;
};

class ModelledSource {
 public:
  /// A model with relative parts from none to 2^-12 and absolute ones from
  /// none to a thousandth of the values' scale.
  ErrorModel model() {
    switch (pick(3)) {
      case 0: return ErrorModel::exact();
      case 1: return {std::exp2f(uniform(-40.0f, -12.0f)), 0.0f};
      default: return {std::exp2f(uniform(-40.0f, -12.0f)), std::exp2f(uniform(-60.0f, -10.0f))};
    }
  }
  /// A value over most of the float range and a float within `m` of it.
  Sample next(ErrorModel m, bool positive = false) {
    // Exact values that float holds, so that exact models have operands.
    float const exact = ((positive || pick(2) == 0) ? 1.0f : -1.0f) * std::exp2f(uniform(-30.0f, 30.0f)) *
                        uniform(1.0f, 2.0f);
    return near(exact, m);
  }
  /// A float within `m` of `exact`: at a random part of its bound.
  Sample near(double exact, ErrorModel m) {
    // |x - X| <= r |x| + a holds for x = X + d with |d| <= (r |X| + a) / (1 + r), less float rounding.
    double const room = (m.relative * std::fabs(exact) + m.absolute) / (1.0 + m.relative) * (1.0 - 0x1p-20);
    float const value = static_cast<float>(exact + uniform(-1.0f, 1.0f) * room);
    bool const within =
        std::fabs(static_cast<double>(value) - exact) <= m.relative * std::fabs(static_cast<double>(value)) + m.absolute;
    return {exact, within ? value : static_cast<float>(exact)};
  }
  float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

 private:
  std::mt19937_64 random_{20261214};
};

void expectWithin(double exact, float value, ErrorModel m, std::string const& what) {
  if (!std::isfinite(value) || !m.known()) return;  // nothing claimed
  ASSERT_TRUE(std::isfinite(exact)) << what;
  EXPECT_LE(std::fabs(static_cast<double>(value) - exact), static_cast<double>(m.bounded(value).error))
      << what << ": " << value << " for " << exact;
}

struct ConstantCase {
  char const* name;
  std::function<double(double, double)> exact;
  std::function<float(float, float)> value;
  std::function<ErrorModel(ErrorModel, BoundedValue)> model;
  /// The constant, from the operand: selections meet constants near it.
  std::function<double(double, ModelledSource&)> constant;
};

TEST(ErrorModelTest, OperationsWithAConstantStayWithinTheirModelOfTheDoubleResult) {
  auto const anywhere = [](double, ModelledSource& s) {
    return (s.pick(2) == 0 ? 1.0 : -1.0) * std::exp2(s.uniform(-20.0f, 20.0f)) * s.uniform(1.0f, 2.0f);
  };
  auto const nearby = [](double x, ModelledSource& s) { return x * (1.0 + s.uniform(-1e-5f, 1e-5f)); };
  auto const selection = [](auto select) {
    return [select](float v, float c) { return finiteOrNaN(select(v, c), v); };
  };
  auto const minimum = [](auto l, auto r) { return r < l ? r : l; };
  auto const maximum = [](auto l, auto r) { return l < r ? r : l; };
  std::vector<ConstantCase> const cases = {
      {"product", [](double x, double c) { return x * c; }, [](float v, float c) { return v * c; },
       [](ErrorModel m, BoundedValue c) { return m.scaled(c); }, anywhere},
      {"sum", [](double x, double c) { return x + c; }, [](float v, float c) { return v + c; },
       [](ErrorModel m, BoundedValue c) { return m.shifted(c); }, anywhere},
      {"cancelling sum", [](double x, double c) { return x + c; }, [](float v, float c) { return v + c; },
       [](ErrorModel m, BoundedValue c) { return m.shifted(c); },
       [nearby](double x, ModelledSource& s) { return -nearby(x, s); }},
      {"minimum", minimum, selection(minimum), [](ErrorModel m, BoundedValue c) { return m.selected(c); }, nearby},
      {"maximum", maximum, selection(maximum), [](ErrorModel m, BoundedValue c) { return m.selected(c); }, nearby},
  };
  ModelledSource source;
  for (ConstantCase const& c : cases) {
    for (int i = 0; i < 40000; ++i) {
      ErrorModel const m = source.model();
      Sample const x = source.next(m);
      double const constant = c.constant(x.exact, source);
      BoundedValue const approximation = BoundedValue::of(constant);
      expectWithin(c.exact(x.exact, constant), c.value(x.value, approximation.value), c.model(m, approximation),
                   c.name);
    }
  }
  // Quotients by a constant: products by its reciprocal.
  for (int i = 0; i < 40000; ++i) {
    ErrorModel const m = source.model();
    Sample const x = source.next(m);
    double const divisor = anywhere(0.0, source);
    BoundedValue const reciprocal = boundedReciprocal(divisor);
    expectWithin(x.exact / divisor, x.value * reciprocal.value, m.scaled(reciprocal), "quotient");
    // A constant known only roughly: its error counts against every product.
    float const rough = static_cast<float>(divisor * (1.0 + source.uniform(-1e-4f, 1e-4f)));
    BoundedValue const inexact{rough, static_cast<float>(std::fabs(divisor) * 2e-4)};
    expectWithin(x.exact * divisor, x.value * rough, m.scaled(inexact), "product by an inexact constant");
  }
}

// A chain of sums and products with constants applied as one float
// operation (alpha u + beta, rounded once) against the loop's step-by-step
// results, in double or, over float values and constants, in float; with
// sums that cancel most of the value, and factors that take it far from one.
TEST(ErrorModelTest, ChainsAppliedAsOneOperationStayWithinTheirModelOfTheStepByStepResult) {
  ModelledSource source;
  int checked = 0;
  for (int i = 0; i < 60000; ++i) {
    ErrorModel const m = source.model();
    Sample const x = source.next(m);
    bool const inFloat = source.pick(4) == 0;
    AffineMap::Rounding const rounding = inFloat ? AffineMap::kFloatRounding : AffineMap::kDoubleRounding;
    auto const step = [inFloat](double v) { return inFloat ? static_cast<double>(static_cast<float>(v)) : v; };
    AffineMap map;
    double exact = x.exact;
    bool sums = false;
    bool products = false;
    bool inRange = true;
    for (int k = 0, steps = 2 + source.pick(4); k < steps; ++k) {
      double const anywhere = (source.pick(2) == 0 ? 1.0 : -1.0) * std::exp2(source.uniform(-12.0f, 12.0f)) *
                              source.uniform(1.0f, 2.0f);
      switch (source.pick(4)) {
        case 0: {
          double const c = step(anywhere);
          exact = step(exact * c);
          map = map.times(BoundedValue::of(c), rounding);
          products = true;
          break;
        }
        case 1: {
          double const divisor = step(anywhere);
          exact = step(exact / divisor);
          map = map.times(boundedReciprocal(divisor), rounding);
          products = true;
          break;
        }
        default: {
          // Half of the sums cancel the value down to a few of its last bits.
          double const c = step(source.pick(2) == 0 ? anywhere : -exact * (1.0 + source.uniform(-1e-5f, 1e-5f)));
          exact = step(exact + c);
          map = map.plus(BoundedValue::of(c), rounding);
          sums = true;
        }
      }
      inRange &= std::fabs(exact) < 1e36;
    }
    if (!inRange) continue;  // the chain's magnitude bound leaves such chains unknown
    float const alpha = static_cast<float>(map.scale);
    float const beta = static_cast<float>(map.offset);
    float const value = sums && products ? std::fma(x.value, alpha, beta) : products ? x.value * alpha : x.value + beta;
    expectWithin(exact, value, m.affine(map, alpha, beta), inFloat ? "chain in float" : "chain in double");
    ++checked;
  }
  EXPECT_GT(checked, 50000);
}

TEST(ErrorModelTest, LogarithmsStayWithinTheirModelDownToTheirFloor) {
  ModelledSource source;
  for (int i = 0; i < 100000; ++i) {
    ErrorModel const m = source.model();
    float const floor = m.logarithmFloor();
    // Values anywhere, near one (small results) and near the floor.
    double const exact = i % 3 == 0   ? source.next(m, true).exact
                         : i % 3 == 1 ? static_cast<double>(1.0f + source.uniform(-1e-3f, 1e-3f))
                                      : static_cast<double>(floor * source.uniform(1.0f, 1.01f));
    Sample const x = source.near(exact, m);
    if (!(x.value >= floor)) continue;
    expectWithin(std::log(exact), FloatLogarithm::apply(x.value), m.logarithm(), "logarithm");
  }
  // The floor keeps the operand's absolute part small against it.
  EXPECT_EQ(ErrorModel::exact().logarithmFloor(), std::numeric_limits<float>::min());
  EXPECT_GE((ErrorModel{0.0f, 1e-10f}).logarithmFloor(), 1e-10f * 0x1p24f);
}

TEST(ErrorModelTest, WhatNoBoundCoversIsUnknown) {
  struct Case {
    char const* name;
    ErrorModel model;
  };
  ErrorModel const some{0x1p-20f, 1e-6f};
  ErrorModel const loose{0x1p-8f, 0.0f};
  Case const cases[] = {
      {"product by zero", some.scaled(BoundedValue::exact(0.0f))},
      {"product by a constant that may be zero", some.scaled({1e-3f, 2e-3f})},
      {"product by a constant beyond the float range", some.scaled(BoundedValue::of(1e300))},
      {"product by NaN", some.scaled(BoundedValue::exact(std::nanf("")))},
      {"quotient by zero", some.scaled(boundedReciprocal(0.0))},
      {"sum with an infinite constant", some.shifted(BoundedValue::exact(kInfinite))},
      {"sum with NaN", some.shifted(BoundedValue::exact(std::nanf("")))},
      {"minimum with an infinite constant", some.selected(BoundedValue::exact(-kInfinite))},
      {"selection of a loose operand", loose.selected(BoundedValue::exact(1.0f))},
      {"logarithm of a loose operand", loose.logarithm()},
      {"logarithm of an unknown operand", ErrorModel::unknown().logarithm()},
      {"product of an unknown operand", ErrorModel::unknown().scaled(BoundedValue::exact(2.0f))},
      {"a NaN model", ErrorModel{std::nanf(""), 0.0f}},
      {"chain through a product by zero",
       some.affine(AffineMap{}.times(BoundedValue::exact(0.0f), AffineMap::kDoubleRounding), 0.0f, 0.0f)},
      {"chain with an infinite constant",
       some.affine(AffineMap{}.plus(BoundedValue::exact(kInfinite), AffineMap::kDoubleRounding), 1.0f, kInfinite)},
      {"chain of an unknown operand",
       ErrorModel::unknown().affine(AffineMap{}.times(BoundedValue::exact(2.0f), AffineMap::kDoubleRounding), 2.0f, 0.0f)},
  };
  for (Case const& c : cases) EXPECT_FALSE(c.model.known()) << c.name;
  EXPECT_TRUE(some.scaled(BoundedValue::exact(-3.0f)).shifted(BoundedValue::of(0.1)).selected(BoundedValue::exact(0.0f)).known());
}

// Selections make a non-finite operand NaN, which no store decides on.
TEST(ErrorModelTest, SelectionsOfNonFiniteOperandsAreNaN) {
  for (float operand : {kInfinite, -kInfinite, std::nanf("")})
    EXPECT_TRUE(std::isnan(finiteOrNaN(std::fmin(operand, 1.0f), operand))) << operand;
  EXPECT_EQ(finiteOrNaN(1.0f, 3e38f), 1.0f);
  EXPECT_EQ(finiteOrNaN(-2.5f, -1e-40f), -2.5f);
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
