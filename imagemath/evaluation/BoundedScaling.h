#pragma once

#include "imagemath/evaluation/BoundedValue.h"

#include <cmath>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// A product by a constant (bounded by cv and ce), with what depends on the
/// constant alone worked out once: |l cv - L C| <= |l| ce + (|cv| + ce) le,
/// and |l| = |v / cv| up to the rounding of v, so the bound is
/// |v| (rounding + ce / |cv|) + (|cv| + ce) le.
struct BoundedScaling {
  float value = 0.0f;
  /// Of |v|: the roundings and the constant's relative error.
  float relative = BoundedValue::kRounding;
  /// Of the operand's error.
  float carried = 0.0f;

  static BoundedScaling of(BoundedValue c) {
    BoundedScaling s;
    s.value = c.value;
    // An error beyond the constant itself leaves every product unknown
    // (NaN and infinite constants too: their comparison fails).
    float const constantRelative = c.error == 0.0f                    ? 0.0f
                                   : c.error <= std::fabs(c.value) ? c.error / std::fabs(c.value) * BoundedValue::kWidening
                                                                     : std::numeric_limits<float>::infinity();
    s.relative = BoundedValue::kRounding + constantRelative;
    s.carried = (std::fabs(c.value) + c.error) * BoundedValue::kWidening;
    return s;
  }
};

inline BoundedValue boundedScaled(BoundedValue l, BoundedScaling const& s) {
  float const v = l.value * s.value;
  return {v, std::fma(std::fabs(v), s.relative, std::fma(l.error, s.carried, BoundedValue::kTiny))};
}

}  // namespace Valdoran::ImageMath::internal
