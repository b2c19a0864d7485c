// Bounded float values: every operation's result lies within its error of
// what the CPU loop's double arithmetic gives from any operands within their
// own errors, and an integer store is decided only where every such value
// stores the same integer.

#include "imagemath/evaluation/BoundedScaling.h"
#include "imagemath/evaluation/BoundedValue.h"
#include "imagemath/evaluation/ElementStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Valdoran::ImageMath::internal {
namespace {

// Used both as an error that makes a bounded value unknown and as an infinite operand.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

/// An exact value of the double arithmetic and an approximation of it.
struct Operand {
  // The reference result of the double arithmetic.
  double exact;
  // A float approximation of exact, with an error that is meant to cover the distance to it.
  BoundedValue bounded;
};

/// A double value, and a float within a random part of a random error of
/// it: the errors range from none to a thousandth, the values over most of
/// the float range, both signs.
class OperandSource {
 public:
  // Draws a magnitude of 2^u with u in [-60, 60] and a mantissa in [1, 2), with a random sign. One
  // draw in four is taken exactly through BoundedValue::of. Otherwise the error is |exact| times
  // 2^k with k in [-40, -10]; for exact = 3 and k = -20 that is about 2.9e-6. The value is moved
  // by up to half that error.
  Operand next() {
    double const magnitude = std::exp2(std::uniform_real_distribution<double>(-60.0, 60.0)(random_));
    double const exact = (coin() ? 1.0 : -1.0) * magnitude * std::uniform_real_distribution<double>(1.0, 2.0)(random_);
    if (std::uniform_int_distribution<int>(0, 3)(random_) == 0) return {exact, BoundedValue::of(exact)};
    float const error = static_cast<float>(std::fabs(exact)) * std::exp2f(std::uniform_real_distribution<float>(-40.0f, -10.0f)(random_));
    float const value = static_cast<float>(exact + std::uniform_real_distribution<double>(-0.5, 0.5)(random_) * error);
    // The stored error adds the shift actually measured against float(exact) and the rounding
    // error that BoundedValue::of reports for exact.
    return {exact, {value, error + std::fabs(value - static_cast<float>(exact)) + BoundedValue::of(exact).error}};
  }
  /// Values near one, whose logarithms are small.
  Operand nearOne() {
    // Logarithms of these values are at most about 1e-3 in magnitude, so a relative error in the
    // log would dwarf an absolute one.
    double const exact = 1.0 + std::uniform_real_distribution<double>(-1e-3, 1e-3)(random_);
    return {exact, BoundedValue::of(exact)};
  }

 private:
  bool coin() { return std::uniform_int_distribution<int>(0, 1)(random_) == 1; }
  // A fixed seed makes every run draw the same operands, so a failure can be reproduced.
  std::mt19937_64 random_{20261214};
};

// Only a finite value with a finite error makes a claim. Such a claim also requires the exact
// result to be finite and within the error, measured in double.
void expectWithinBound(Operand const& result, BoundedValue b, std::string const& what) {
  // Returning without a check is how an unknown result passes.
  if (!std::isfinite(b.error) || !std::isfinite(b.value)) return;  // unknown: nothing claimed
  ASSERT_TRUE(std::isfinite(result.exact)) << what;
  EXPECT_LE(std::fabs(static_cast<double>(b.value) - result.exact), static_cast<double>(b.error))
      << what << ": " << b.value << " +- " << b.error << " for " << result.exact;
}

struct BinaryCase {
  char const* name;
  std::function<double(double, double)> exact;
  std::function<BoundedValue(BoundedValue, BoundedValue)> bounded;
};

TEST(BoundedValueTest, OperationsStayWithinTheirBoundsOfTheDoubleResult) {
  // Each case pairs a double reference with the bounded operation built to follow the same steps
  // in the same order.
  std::vector<BinaryCase> const cases = {
      {"sum", [](double l, double r) { return l + r; }, boundedSum},
      {"difference of near values", [](double l, double r) { return l + (-l * (1 + 1e-6) + r * 1e-12); },
       [](BoundedValue l, BoundedValue r) {
         // The inner sum is about -1e-6 l plus a tiny r term, so the outer sum cancels almost all
         // of l. The bound must then hold for a result far smaller than the operands.
         return boundedSum(l, boundedSum(boundedProduct(l, BoundedValue::of(-(1 + 1e-6))),
                                         boundedProduct(r, BoundedValue::of(1e-12))));
       }},
      {"product", [](double l, double r) { return l * r; }, boundedProduct},
      {"quotient", [](double l, double r) { return l / r; }, boundedQuotient},
      {"minimum", [](double l, double r) { return r < l ? r : l; },
       [](BoundedValue l, BoundedValue r) { return boundedSelection(l, r, [](float a, float b) { return b < a ? b : a; }); }},
      {"maximum of magnitudes", [](double l, double r) { return std::max(std::fabs(l), std::fabs(r)); },
       [](BoundedValue l, BoundedValue r) {
         // Magnitudes are taken first, so the selection compares only non-negative values.
         return boundedSelection(boundedAbsolute(l), boundedAbsolute(r),
                                 [](float a, float b) { return a < b ? b : a; });
       }},
  };
  OperandSource source;
  for (BinaryCase const& c : cases) {
    for (int i = 0; i < 20000; ++i) {
      Operand const l = source.next();
      Operand const r = source.next();
      // Only the exact part of the result operand is read; the bounded part is left empty.
      expectWithinBound({c.exact(l.exact, r.exact), {}}, c.bounded(l.bounded, r.bounded), c.name);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    Operand const l = source.next();
    Operand const r = source.next();
    // The reciprocal is taken of r's exact double, so only l carries an error into the quotient.
    expectWithinBound({l.exact / r.exact, {}}, boundedProduct(l.bounded, boundedReciprocal(r.exact)),
                      "product by a reciprocal");
    expectWithinBound({l.exact / r.exact, {}},
                      boundedScaled(l.bounded, BoundedScaling::of(boundedReciprocal(r.exact))),
                      "quotient by a constant");
    expectWithinBound({l.exact * r.exact, {}}, boundedScaled(l.bounded, BoundedScaling::of(r.bounded)),
                      "product by a constant");
    // Next() never gives zero, since magnitudes are at least 2^-60, so the absolute value gives a
    // positive logarithm argument.
    Operand const positive{std::fabs(l.exact), boundedAbsolute(l.bounded)};
    expectWithinBound({std::log(positive.exact), {}}, boundedLogarithm(positive.bounded), "logarithm");
    Operand const one = source.nearOne();
    expectWithinBound({std::log(one.exact), {}}, boundedLogarithm(one.bounded), "logarithm near one");
  }
}

TEST(BoundedValueTest, OperandsThatMayBeZeroOrOutOfRangeLeaveTheResultUnknown) {
  struct Case {
    char const* name;
    BoundedValue result;
  };
  BoundedValue const two = BoundedValue::exact(2.0f);
  Case const cases[] = {
      {"quotient by zero", boundedQuotient(two, BoundedValue::exact(0.0f))},
      {"quotient by a value that may be zero", boundedQuotient(two, {1e-3f, 2e-3f})},
      {"quotient by NaN", boundedQuotient(two, BoundedValue::exact(std::nanf("")))},
      {"quotient by a value below the normal range", boundedQuotient(two, BoundedValue::exact(1e-39f))},
      {"reciprocal of zero", boundedProduct(two, boundedReciprocal(0.0))},
      {"quotient by a zero constant", boundedScaled(two, BoundedScaling::of(boundedReciprocal(0.0)))},
      {"quotient by a constant beyond the float range",
       boundedScaled(BoundedValue::exact(0.0f), BoundedScaling::of(boundedReciprocal(1e300)))},
      {"product by a constant that may be zero", boundedScaled(two, BoundedScaling::of({0.0f, 1e-3f}))},
      {"logarithm of zero", boundedLogarithm(BoundedValue::exact(0.0f))},
      {"logarithm of a negative value", boundedLogarithm(BoundedValue::exact(-1.0f))},
      {"logarithm of a value that may be zero", boundedLogarithm({1e-3f, 1e-3f})},
      {"logarithm of infinity", boundedLogarithm(BoundedValue::exact(kInfinity))},
      {"logarithm of NaN", boundedLogarithm(BoundedValue::exact(std::nanf("")))},
      {"logarithm of a subnormal", boundedLogarithm(BoundedValue::exact(1e-40f))},
      {"a double beyond the float range", BoundedValue::of(1e300)},
      {"a product that overflows", boundedProduct(BoundedValue::exact(1e30f), BoundedValue::exact(1e30f))},
      {"a sum with an unknown operand", boundedSum(two, {1.0f, kInfinity})},
      {"a minimum with an unknown operand", boundedSelection(two, {1.0f, kInfinity}, [](float a, float b) {
         return b < a ? b : a;
       })},
  };
  for (Case const& c : cases)
    EXPECT_FALSE(std::isfinite(c.result.error) && std::isfinite(c.result.value)) << c.name;
}

TEST(BoundedValueTest, IntegerStoresAreDecidedOnlyWhereEveryValueWithinTheBoundStoresTheSame) {
  struct Case {
    float value;
    float error;
    bool decided;
    // Negative results wrap modulo 256: -3 stores as 253, and 300 stores as 44.
    int expected;  // as an unsigned char, when decided
  };
  Case const cases[] = {
      {2.3f, 0.1f, true, 2},
      {2.7f, 0.1f, true, 3},
      {-2.7f, 0.1f, true, 253},
      {300.2f, 0.0f, true, 44},  // integers wrap
      {2.5f, 0.0f, false, 0},    // a tie: the exact value rounds away from zero
      {-3.5f, 0.0f, false, 0},
      {2.4999f, 0.0002f, false, 0},
      {2.5001f, 0.0002f, false, 0},
      {7.0f, 0.49f, true, 7},
      {7.0f, 0.5f, false, 0},
      {5e6f, 0.0f, false, 0},  // beyond the range decided in float
      {std::nanf(""), 0.0f, false, 0},
      {kInfinity, 0.0f, false, 0},
      {1.0f, kInfinity, false, 0},
      {1.0f, std::nanf(""), false, 0},
  };
  for (Case const& c : cases) {
    unsigned char stored = 0;
    // Returns whether the store is decided, and writes stored only for use when it is.
    bool const decided = boundedStore(BoundedValue{c.value, c.error}, stored);
    EXPECT_EQ(decided, c.decided) << c.value << " +- " << c.error;
    // A mismatch in decided has already been reported above, so the stored value is compared only
    // when both agree.
    if (!decided || !c.decided) continue;
    EXPECT_EQ(stored, c.expected) << c.value;
    // Every value within the bound stores the same, as the exact store does.
    for (double w : {static_cast<double>(c.value) - c.error * 0.999, static_cast<double>(c.value),
                     static_cast<double>(c.value) + c.error * 0.999})
      EXPECT_EQ(stored, storeElement<unsigned char>(w)) << w;
  }
  short wide = 0;
  // -40000.2 lies outside the range of short. A decided store must still match what storeElement
  // does with the same value in double.
  ASSERT_TRUE(boundedStore(BoundedValue::exact(-40000.2f), wide));
  EXPECT_EQ(wide, storeElement<short>(-40000.2));
  unsigned int unsignedStore = 0;
  // A negative value stored into an unsigned type must likewise agree with storeElement.
  ASSERT_TRUE(boundedStore(BoundedValue::exact(-3.2f), unsignedStore));
  EXPECT_EQ(unsignedStore, storeElement<unsigned int>(-3.2));
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
