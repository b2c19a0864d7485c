#pragma once

#include "imagemath/evaluation/FloatLogarithm.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// The types whose values `BoundedValue::of` approximates with a known
/// error: float, double and integers of at most 32 bits.
template <typename T>
struct HasApproximation
    : std::bool_constant<std::is_same_v<T, float> || std::is_same_v<T, double> ||
                         (std::is_integral_v<T> && sizeof(T) <= 4)> {};

/// The types every value of which float holds exactly (at most float's
/// digits): their approximations have no error.
template <typename T>
struct HeldExactlyByFloat : std::bool_constant<std::numeric_limits<T>::digits <= std::numeric_limits<float>::digits> {};

/// A float approximation of a value that the CPU loop computes in double,
/// with a bound on the distance between the two: |value - exact| <= error,
/// where `exact` is the value the loop's own arithmetic gives (its roundings
/// included), not the real number. A non-finite or NaN error means nothing
/// is known; an exact NaN or infinity (error 0) stands for itself.
///
/// Integer stores need only the rounded value: when the approximation lies
/// farther than its error from every half-integer, the exact value rounds to
/// the same integer, so a store can be decided in float, at twice the vector
/// width and without the double logarithm (`boundedStore`).
///
/// Each operation bounds its result from its operands' bounds: their errors
/// carried through the operation, the float rounding of its own result and
/// the rounding of the exact one (each at most 2^-24 of the result, in
/// double or, where the loop computes in float, in float: `kRounding` is a
/// little over their sum), and an absolute term for results too small for either's
/// relative rounding. Carried errors are widened by 2^-20, which covers the
/// float roundings of the error's own computation.
struct BoundedValue {
  float value;
  float error;

  static constexpr float kRounding = 0x1.01p-23f;
  static constexpr float kWidening = 1.0f + 0x1p-20f;
  /// Above any rounding error of a result in the subnormal range.
  static constexpr float kTiny = 0x1p-100f;

  static BoundedValue exact(float v) { return {v, 0.0f}; }

  /// A number of the loop's arithmetic: exact when float holds it.
  template <typename T>
  static BoundedValue of(T v) {
    static_assert(HasApproximation<T>::value, "no float approximation of this type");
    if constexpr (HeldExactlyByFloat<T>::value) {
      return exact(static_cast<float>(v));
    } else {
      // Wider types through double: exact for every integer up to 32 bits.
      double const d = static_cast<double>(v);
      float const f = static_cast<float>(d);
      return {f, roundedUp(std::fabs(d - static_cast<double>(f)))};
    }
  }

  /// A float at or above a non-negative double (NaN stays NaN): the
  /// nearest, or one step up (at least) when that lies below.
  static float roundedUp(double e) {
    float const f = static_cast<float>(e);
    return static_cast<double>(f) < e ? f * (1.0f + 0x1p-23f) + std::numeric_limits<float>::denorm_min() : f;
  }

  /// The error of a result `v` computed from operands whose errors carried
  /// into it amount to `carried`, its own roundings within `relative` of it.
  /// (Fused multiply-adds: the bounded evaluation runs only where the
  /// processor has them.)
  static float resultError(float v, float carried, float relative = kRounding) {
    return std::fma(std::fabs(v), relative, std::fma(carried, kWidening, kTiny));
  }
};

inline BoundedValue boundedSum(BoundedValue l, BoundedValue r) {
  float const v = l.value + r.value;
  return {v, BoundedValue::resultError(v, l.error + r.error)};
}

inline BoundedValue boundedProduct(BoundedValue l, BoundedValue r) {
  float const v = l.value * r.value;
  float const carried = std::fma(std::fabs(l.value), r.error, std::fma(std::fabs(r.value), l.error, l.error * r.error));
  return {v, BoundedValue::resultError(v, carried)};
}

/// An upper bound of 1/x within a factor of two, from x's exponent alone
/// (no division): 2^-e for x in [2^e, 2^(e+1)). For normal x up to 2^126,
/// the range in which callers use it.
inline float reciprocalBound(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::uint32_t const reciprocalBits = (254u << 23) - (bits & 0x7f800000u);
  float reciprocal;
  std::memcpy(&reciprocal, &reciprocalBits, sizeof reciprocal);
  return reciprocal;
}

/// Whether x, a lower bound of a magnitude, keeps that magnitude in the
/// range in which reciprocalBound bounds its reciprocal.
inline bool boundsAwayFromZero(float x) {
  return (x >= std::numeric_limits<float>::min()) & (x <= 0x1p126f);
}

/// l / r: unknown unless r is bounded away from zero. From
/// l/r - L/R = (l (R - r) + r (l - L)) / (r R) and |R| >= |r| - error.
inline BoundedValue boundedQuotient(BoundedValue l, BoundedValue r) {
  float const v = l.value / r.value;
  float const room = std::fabs(r.value) - r.error;
  float const carried = std::fma(std::fabs(v), r.error, l.error) * reciprocalBound(room);
  float const error =
      boundsAwayFromZero(room) ? BoundedValue::resultError(v, carried) : std::numeric_limits<float>::infinity();
  return {v, error};
}

/// The reciprocal of a divisor known exactly, so that a quotient by it is a
/// product: l / R is within the product's bound of l * reciprocal(R).
inline BoundedValue boundedReciprocal(double divisor) {
  double const reciprocal = 1.0 / divisor;
  float const f = static_cast<float>(reciprocal);
  // The double reciprocal is itself within half a unit of 1 / divisor.
  double const error = std::fabs(reciprocal - static_cast<double>(f)) + std::fabs(reciprocal) * 0x1p-52;
  return {f, BoundedValue::roundedUp(error)};
}

/// Minimum and maximum move by no more than their operands: the error of
/// either bounds the result's (their sum also keeps an unknown error).
template <typename Select>
BoundedValue boundedSelection(BoundedValue l, BoundedValue r, Select select) {
  return {select(l.value, r.value), l.error + r.error};
}

/// The magnitude: the double evaluation keeps the sign of a zero, which no
/// bound sees (quotients by either zero and logarithms of it are unknown).
inline BoundedValue boundedAbsolute(BoundedValue v) { return {std::fabs(v.value), v.error}; }

/// log: unknown unless the operand is bounded away from zero (and below
/// 2^126); |log l - log L| <= error / (l - error), plus the logarithm's own
/// error (the double logarithm's half unit is within the rounding term).
inline BoundedValue boundedLogarithm(BoundedValue l) {
  float const v = FloatLogarithm::apply(l.value);
  float const room = l.value - l.error;
  float const carried = l.error * reciprocalBound(room);
  float const error =
      BoundedValue::resultError(v, carried, BoundedValue::kRounding + FloatLogarithm::kRelativeError);
  return {v, boundsAwayFromZero(room) ? error : std::numeric_limits<float>::infinity()};
}

}  // namespace Valdoran::ImageMath::internal
