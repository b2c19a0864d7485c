#pragma once

#include "imagemath/evaluation/BoundedValue.h"

#include <cmath>

namespace Valdoran::ImageMath::internal {

/// A chain of sums and products with constants (quotients as products by
/// the reciprocal) over one operand U, as one map U -> A U + B, and what is
/// known of how far the CPU loop's step-by-step arithmetic lies from it.
///
/// `scale` and `offset` are double approximations of A and B, the exact
/// coefficients of the constants' exact values, within `scaleError` and
/// `offsetError` of them. Each step of the loop rounds its result Y_k to
/// within u_k |Y_k| + t_k (u_k the unit of its type's rounding, t_k its
/// least spacing), and the later factors carry that rounding on; with
/// |Y_k| <= |A_k| |U| + |B_k| (the coefficients so far), the roundings of the
/// whole chain add up to at most
///   (sum of u_k) |A| |U| + sum of (u_k |B_k| + t_k) |later factors|,
/// up to a factor of at most 1 + 2 (sum of u_k) for the roundings of the
/// roundings: `roundingUnits` is the first sum, `roundingRest` the second.
/// Every double operation here adds its own rounding to the errors
/// (`kOwnRounding`, twice the half unit).
struct AffineMap {
  double scale = 1.0;
  double scaleError = 0.0;
  double offset = 0.0;
  double offsetError = 0.0;
  double roundingUnits = 0.0;
  double roundingRest = 0.0;

  /// The loop's step in float or in double.
  struct Rounding {
    double unit;
    double spacing;
  };
  static constexpr Rounding kFloatRounding{0x1p-24, 0x1p-149};
  static constexpr Rounding kDoubleRounding{0x1p-53, 0x1p-1074};

  /// Then a product by c (within c.error of its exact value).
  AffineMap times(BoundedValue c, Rounding step) const {
    double const cv = static_cast<double>(c.value);
    double const ce = static_cast<double>(c.error);
    double const largest = std::fabs(cv) + ce;
    AffineMap m;
    m.scale = scale * cv;
    m.scaleError = productError(scale, scaleError, cv, ce, m.scale);
    m.offset = offset * cv;
    m.offsetError = productError(offset, offsetError, cv, ce, m.offset);
    m.roundingUnits = roundingUnits + step.unit;
    m.roundingRest = roundingRest * largest + step.unit * m.largestOffset() + step.spacing;
    return m;
  }

  /// Then a sum with c.
  AffineMap plus(BoundedValue c, Rounding step) const {
    double const cv = static_cast<double>(c.value);
    AffineMap m = *this;
    m.offset = offset + cv;
    m.offsetError = offsetError + static_cast<double>(c.error) + std::fabs(m.offset) * kOwnRounding;
    m.roundingUnits = roundingUnits + step.unit;
    m.roundingRest = roundingRest + step.unit * m.largestOffset() + step.spacing;
    return m;
  }

  double largestOffset() const { return std::fabs(offset) + offsetError; }

 private:
  static constexpr double kOwnRounding = 0x1p-52;

  /// Of p = a c, with a and c within ae and ce of theirs.
  static double productError(double a, double ae, double c, double ce, double p) {
    return std::fabs(a) * ce + std::fabs(c) * ae + ae * ce + std::fabs(p) * kOwnRounding;
  }
};

}  // namespace Valdoran::ImageMath::internal
