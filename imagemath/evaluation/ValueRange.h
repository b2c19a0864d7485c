#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// Bounds of a modelled node's float values, NaN aside, worked out when it is
/// prepared from its operand's and its constant's: every value that is not
/// NaN lies in [least, greatest]. Unbounded (infinite ends) where nothing is
/// known, or where the values could leave the float range.
struct ValueRange {
  float least = -std::numeric_limits<float>::infinity();
  float greatest = std::numeric_limits<float>::infinity();

  static ValueRange unbounded() { return {}; }

  /// From ends worked out in double on the ends of the operand's range:
  /// widened by 2^-20 of their magnitude, which covers the rounding of the
  /// float results they bound (each within 2^-24 of the exact result of its
  /// operands, and rounding is monotonic), and rounded outward. Unbounded
  /// when either end leaves no room within the float range.
  static ValueRange of(double least, double greatest) {
    double const lowest = least - std::fabs(least) * 0x1p-20 - kSpacing;
    double const highest = greatest + std::fabs(greatest) * 0x1p-20 + kSpacing;
    double constexpr room = static_cast<double>(std::numeric_limits<float>::max()) / 2;
    if (!(lowest >= -room && highest <= room && lowest <= highest)) return unbounded();
    return {downward(lowest), upward(highest)};
  }

  /// The least range holding both.
  static ValueRange hull(ValueRange a, ValueRange b) {
    return {std::min(a.least, b.least), std::max(a.greatest, b.greatest)};
  }

  /// The greatest magnitude: within the float range for bounded ranges.
  float magnitude() const { return std::max(-least, greatest); }
  bool bounded() const { return magnitude() <= std::numeric_limits<float>::max(); }

 private:
  static constexpr double kSpacing = 0x1p-149;

  static float upward(double x) {
    float const f = static_cast<float>(x);
    return static_cast<double>(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
  }
  static float downward(double x) {
    float const f = static_cast<float>(x);
    return static_cast<double>(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
  }
};

}  // namespace Valdoran::ImageMath::internal
