#pragma once

#include "imagemath/evaluation/AffineMap.h"
#include "imagemath/evaluation/BoundedValue.h"
#include "imagemath/evaluation/FloatLogarithm.h"

#include <cmath>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// A bound, the same for every element, of the distance between a node's
/// float values and the values the CPU loop computes exactly:
/// |value - exact| <= relative * |value| + absolute.
///
/// Chains of one-operand nodes and of operations with a constant (products,
/// quotients, sums, minima and maxima, magnitudes, logarithms) have such a
/// bound, worked out once per evaluation from the operand's and the
/// constant's: their elements then cost only their float arithmetic, where a
/// BoundedValue carries its own bound through every node.
///
/// The bound holds where every value on the way is finite. The nodes that
/// could turn an infinity or NaN into a finite value (minima and maxima with
/// a constant) make it NaN instead, and a logarithm gives NaN outside the
/// range its bound covers, so that such an element ends as a value no store
/// is decided on: the bound is never applied where it does not hold.
///
/// Each result is worked out in double and rounded up to float; the widening
/// covers the roundings of that arithmetic and of the float multiply-add that
/// applies the bound to a value (`bounded`).
struct ErrorModel {
  float relative;
  float absolute;

  /// Beyond these a bound is useless for stores, and the logarithm's and the
  /// selections' derivations need the relative part small.
  static constexpr float kLargestRelative = 0x1p-10f;
  static constexpr float kLargestAbsolute = 0x1p100f;

  static ErrorModel exact() { return {0.0f, 0.0f}; }
  static ErrorModel unknown() {
    return {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  }

  /// The elements of an image of type T read as floats (`static_cast`):
  /// exact up to 24 bits, else rounded to nearest (and, for double, below the
  /// normal range or beyond the float range, where an infinity results).
  template <typename T>
  static ErrorModel ofElements() {
    static_assert(HasApproximation<T>::value, "no float approximation of this type");
    if constexpr (HeldExactlyByFloat<T>::value)
      return exact();
    else if constexpr (std::is_integral_v<T>)
      return {0x1p-23f, 0.0f};
    else
      return {0x1p-23f, BoundedValue::kTiny};
  }

  /// NaN parts compare false: unknown.
  bool known() const { return relative <= kLargestRelative && absolute <= kLargestAbsolute; }

  /// The BoundedValue of one value.
  BoundedValue bounded(float v) const { return {v, std::fma(std::fabs(v), relative, absolute)}; }

  /// x c, for a constant c within c.error of its exact value: from
  /// |x cv - X C| <= |x| ce + (|cv| + ce)(r |x| + a) with |x| = |x cv| / |cv|.
  ErrorModel scaled(BoundedValue c) const {
    double const cv = std::fabs(static_cast<double>(c.value));
    double const ce = c.error;
    if (!(cv > 0.0 && cv < kFloatMax && ce <= cv * kLargestRelative)) return unknown();
    double const carried = (ce + (cv + ce) * relative) / cv * (1.0 + 0x1p-22);
    return rounded(carried + kRounding, (cv + ce) * absolute + kTiny);
  }

  /// x + c: |x| <= |x + c| + |c|, so the operand's relative part also counts
  /// against the constant.
  ErrorModel shifted(BoundedValue c) const {
    double const cv = std::fabs(static_cast<double>(c.value));
    double const ce = c.error;
    if (!(cv < kFloatMax && ce < kFloatMax)) return unknown();
    return rounded(relative * (1.0 + 0x1p-22) + kRounding, absolute + ce + relative * cv + kTiny);
  }

  /// The minimum or maximum of x and a constant. Where both pick the same
  /// side the error is x's or c's; where they differ, x and c lie within
  /// their errors of each other, so |x| <= |c| + ce + error(x), which bounds
  /// error(x) by (r (|v| + ce) + a) / (1 - r) with v = c.
  ErrorModel selected(BoundedValue c) const {
    double const cv = std::fabs(static_cast<double>(c.value));
    double const ce = c.error;
    if (!(relative <= kLargestRelative && cv < kFloatMax && ce < kFloatMax)) return unknown();
    double const r = relative;
    return rounded(r / (1.0 - r), (absolute + r * ce) / (1.0 - r) + ce);
  }

  /// alpha u + beta in one float operation (a product, a sum or a fused
  /// multiply-add, each rounded once), for a chain of sums and products
  /// with constants that the CPU loop computes step by step (AffineMap), of
  /// an operand u within this bound of its exact value U; alpha and beta are
  /// the floats nearest the map's coefficients.
  ///
  /// Its distance to the loop's result is at most the float rounding of the
  /// result y, |alpha| (r |u| + a) from the operand, G |U| with
  /// G = |alpha - A| + rounding units (|alpha| + |alpha - A|), |beta - B|,
  /// and the rest of the loop's roundings; with |U| <= (1 + r) |u| + a and
  /// |u| <= (|y| (1 + 2^-23) + |beta| + 2^-149) / |alpha|, a bound of
  /// the same form.
  ErrorModel affine(AffineMap const& map, float alpha, float beta) const {
    double const a = std::fabs(static_cast<double>(alpha));
    if (!(known() && a > 0.0 && a < kFloatMax && std::fabs(beta) < kFloatMax && map.roundingUnits <= 0x1p-12))
      return unknown();
    double const alphaError = std::fabs(static_cast<double>(alpha) - map.scale) + map.scaleError;
    double const betaError = std::fabs(static_cast<double>(beta) - map.offset) + map.offsetError;
    double const growth = 1.0 + 4.0 * map.roundingUnits;
    double const ofExact = alphaError + map.roundingUnits * growth * (a + alphaError);
    double const ofValue = a * relative + ofExact * (1.0 + relative);
    double const perValue = (1.0 + 0x1p-23) / a;
    return rounded(0x1p-24 + ofValue * perValue,
                   ofValue * perValue * (std::fabs(static_cast<double>(beta)) + 0x1p-149) + (a + ofExact) * absolute +
                       betaError + map.roundingRest * growth + kTiny);
  }

  /// log x, for x at or above `logarithmFloor()` (and finite): there
  /// a <= 2^-24 x, so X >= x (1 - q) with q = r + 2^-24, and
  /// |log x - log X| <= q / (1 - q); the float logarithm's own error is
  /// relative to its result.
  ErrorModel logarithm() const {
    if (!known()) return unknown();
    double const q = static_cast<double>(relative) + 0x1p-24;
    return rounded(kRounding + FloatLogarithm::kRelativeError, q / (1.0 - q) + kTiny);
  }
  float logarithmFloor() const {
    return std::fmax(std::numeric_limits<float>::min(), BoundedValue::roundedUp(static_cast<double>(absolute) * 0x1p24));
  }

 private:
  static constexpr double kFloatMax = std::numeric_limits<float>::max();
  static constexpr double kRounding = BoundedValue::kRounding;
  static constexpr double kTiny = BoundedValue::kTiny;
  static constexpr double kWidening = BoundedValue::kWidening;

  static ErrorModel rounded(double relative, double absolute) {
    return {BoundedValue::roundedUp(relative * kWidening), BoundedValue::roundedUp(absolute * kWidening)};
  }
};

/// The result of a node that could hide a non-finite operand, made NaN
/// unless that operand is finite: operand - operand is +0 for finite ones
/// (the result's zero may lose its sign, which no bound or integer store
/// sees) and NaN for the others. Two plain vector operations, where a
/// comparison and a blend would compete for mask registers.
inline float finiteOrNaN(float result, float operand) { return result + (operand - operand); }

}  // namespace Valdoran::ImageMath::internal
