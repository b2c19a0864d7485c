#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// A stored element as a value: every element type widens exactly to double.
template <typename T>
constexpr double elementToDouble(T element) {
  return static_cast<double>(element);
}

/// The value of a stored element: v / scale - shift unless the leaf is raw.
/// Scale 1 and shift 0 give v itself (also for -0, infinities and NaN), so
/// the division is skipped then.
template <typename T>
inline double readElement(T element, bool raw, double scale, double shift) {
  double const v = elementToDouble(element);
  if (raw || (scale == 1.0 && shift == 0.0)) return v;
  return v / scale - shift;
}

/// The 32-bit signed integer of a rounded value: its truncation, or -2^31
/// for NaN, infinities and values outside the 32-bit range. On x86-64 the
/// processor's truncating conversion gives exactly this (its "integer
/// indefinite" value) and is issued directly, so that its result is defined
/// for every input (a compiler may fold its intrinsic like a C++ conversion);
/// elsewhere the cases are written out. Either way no C++ conversion ever sees
/// a value out of range.
inline std::int32_t toInt32(double rounded) {
#if defined(__x86_64__)
  std::int32_t result;
  asm("cvttsd2si %1, %0" : "=r"(result) : "x"(rounded));
  return result;
#else
  if (!(rounded >= -2147483648.0 && rounded < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
#endif
}

/// The same in 64 bits: -2^63 for NaN, infinities and values out of range.
inline std::int64_t toInt64(double rounded) {
#if defined(__x86_64__)
  std::int64_t result;
  asm("cvttsd2si %1, %0" : "=r"(result) : "x"(rounded));
  return result;
#else
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
#endif
}

/// A computed value as a destination element of type D: double unchanged;
/// float rounded to nearest; integers rounded halfway away from zero, taken as
/// a 32-bit signed integer (64-bit for unsigned 32-bit elements) and reduced
/// to their low bits. Nothing is clamped: integers wrap.
template <typename D>
inline D storeElement(double w) {
  if constexpr (std::is_same_v<D, double>) {
    return w;
  } else if constexpr (std::is_same_v<D, float>) {
    // Magnitudes from FLT_MAX plus half a unit in the last place round to an
    // infinity; written out so that no conversion leaves the float range.
    constexpr double overflow = 3.4028235677973366e38;
    if (std::fabs(w) >= overflow && std::isfinite(w))
      return w > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(w);
  } else if constexpr (std::is_same_v<D, unsigned int>) {
    return static_cast<unsigned int>(static_cast<std::uint64_t>(toInt64(std::round(w))));
  } else {
    static_assert(std::is_integral_v<D> && sizeof(D) <= 4, "no store for this element type");
    auto const bits = static_cast<std::uint32_t>(toInt32(std::round(w)));
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(bits));
  }
}

/// The store of a computed value into a destination with this shift and
/// scale: (w + shift) * scale unless the destination is raw.
template <typename D>
inline D storeValue(double w, bool raw, double shift, double scale) {
  return storeElement<D>(raw ? w : (w + shift) * scale);
}

}  // namespace Valdoran::ImageMath::internal
