#pragma once

#include "imagemath/evaluation/BoundedValue.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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

/// round(w), half away from zero, written with operations that vectorise:
/// the truncation plus one unit away from zero when the dropped fraction is
/// at least one half (the fraction w - trunc(w) is exact). NaN, infinities,
/// zeros of either sign and integers come back unchanged, as from std::round.
inline double roundHalfAwayFromZero(double w) {
  double const t = std::trunc(w);
  return std::fabs(w - t) >= 0.5 ? t + std::copysign(1.0, w) : t;
}

/// An integer destination element: the low bits of a 32-bit integer.
template <typename D>
inline D lowBits(std::int32_t value) {
  return static_cast<D>(static_cast<std::make_unsigned_t<D>>(static_cast<std::uint32_t>(value)));
}

/// A computed value as a destination element of type D: double unchanged;
/// float rounded to nearest; integers rounded halfway away from zero, taken as
/// a 32-bit signed integer (64-bit for unsigned 32-bit elements) and reduced
/// to their low bits, -2^31 (-2^63) standing for NaN, infinities and values
/// out of that range, as the processor's truncating conversion gives them
/// (`toInt32`). Nothing is clamped: integers wrap.
///
/// Every case is a selection between values computed without undefined
/// behaviour, so that loops of stores vectorise.
template <typename D>
inline D storeElement(double w) {
  if constexpr (std::is_same_v<D, double>) {
    return w;
  } else if constexpr (std::is_same_v<D, float>) {
    // Magnitudes from FLT_MAX plus half a unit in the last place round to an
    // infinity; written out so that no conversion leaves the float range.
    constexpr double overflow = 3.4028235677973366e38;
    bool const overflows = std::fabs(w) >= overflow && std::fabs(w) <= std::numeric_limits<double>::max();
    float const converted = static_cast<float>(overflows ? 0.0 : w);
    float const infinity = w > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return overflows ? infinity : converted;
  } else if constexpr (std::is_same_v<D, unsigned int>) {
    double const r = roundHalfAwayFromZero(w);
    bool const inRange = r >= -9223372036854775808.0 && r < 9223372036854775808.0;
    std::int64_t const converted = static_cast<std::int64_t>(inRange ? r : 0.0);
    std::int64_t const value = inRange ? converted : std::numeric_limits<std::int64_t>::min();
    return static_cast<unsigned int>(static_cast<std::uint64_t>(value));
  } else {
    static_assert(std::is_integral_v<D> && sizeof(D) <= 4, "no store for this element type");
    double const r = roundHalfAwayFromZero(w);
    bool const inRange = r >= -2147483648.0 && r < 2147483648.0;
    std::int32_t const converted = static_cast<std::int32_t>(inRange ? r : 0.0);
    return lowBits<D>(inRange ? converted : std::numeric_limits<std::int32_t>::min());
  }
}

/// v as a 16-bit float texture stores it where OpenGL renders on the CPU
/// (Mesa's software rasteriser), for the memory of half-float images: rounded
/// toward zero to a half, magnitudes beyond the largest finite half (65504)
/// limited to it, infinities and NaN unchanged. Selections between values
/// computed for every input, so that loops of it vectorise.
inline float halfTowardZero(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::uint32_t const magnitude = bits & 0x7fffffffu;
  float absolute;
  std::memcpy(&absolute, &magnitude, sizeof absolute);
  // Below the smallest normal half (2^-14) halves lie 2^-24 apart: whole
  // numbers of that step below 2^10, which the conversion truncates exactly.
  bool const tiny = magnitude < 0x38800000u;
  float const steps = static_cast<float>(static_cast<std::int32_t>(tiny ? absolute * 0x1p24f : 0.0f)) * 0x1p-24f;
  std::uint32_t stepBits;
  std::memcpy(&stepBits, &steps, sizeof stepBits);
  // Normal halves keep 10 of the 23 fraction bits.
  std::uint32_t rounded = tiny ? stepBits : magnitude & ~0x1fffu;
  rounded = magnitude >= 0x47800000u ? 0x477fe000u : rounded;
  rounded = magnitude >= 0x7f800000u ? magnitude : rounded;
  rounded |= bits & 0x80000000u;
  float result;
  std::memcpy(&result, &rounded, sizeof result);
  return result;
}

/// The integer store of a value known within its bound, decided in float:
/// true, with `stored` set to storeElement<D>(exact), when every value within
/// the bound rounds to the same integer (it lies farther than the bound from
/// every half-integer, and well within the 32-bit range). Ties and values
/// near them, NaN, infinities and unknown bounds are left undecided.
template <typename D>
inline bool boundedStore(BoundedValue w, D& stored) {
  static_assert(std::is_integral_v<D> && sizeof(D) <= 4, "no integer store for this element type");
  // The conversion rounds in the current rounding mode (to nearest unless a
  // caller changed it), which the distance check makes irrelevant: an integer
  // within 1/2 of every value in the bound is their rounding in any mode. Its
  // result beyond 2^22 in magnitude is left unused.
  bool const inRange = std::fabs(w.value) < 0x1p22f;
  std::int32_t const nearest = __builtin_irintf(w.value);
  // |value - nearest| is exact, and a rounded sum below 1/2 means the
  // sum itself is below 1/2.
  float const distance = std::fabs(w.value - static_cast<float>(nearest));
  stored = lowBits<D>(nearest);
  return inRange & (distance + w.error < 0.5f);
}

/// The same for a value below 2^22 in magnitude, or NaN, with one bound for
/// a whole run: decided where its distance from the nearest integer is below
/// `threshold`, which is at most 1/2 less that bound.
template <typename D>
inline bool boundedStoreWithin(float value, float threshold, D& stored) {
  static_assert(std::is_integral_v<D> && sizeof(D) <= 4, "no integer store for this element type");
  std::int32_t const nearest = __builtin_irintf(value);
  stored = lowBits<D>(nearest);
  return std::fabs(value - static_cast<float>(nearest)) < threshold;
}

/// The store of a computed value into a destination with this shift and
/// scale: (w + shift) * scale unless the destination is raw.
template <typename D>
inline D storeValue(double w, bool raw, double shift, double scale) {
  return storeElement<D>(raw ? w : (w + shift) * scale);
}

}  // namespace Valdoran::ImageMath::internal
