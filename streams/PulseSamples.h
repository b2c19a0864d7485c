#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// The vectors here never cross a call: every function is inlined into the
// instance of each instruction set that uses it, so how a call would pass a
// vector wider than the baseline's registers (what -Wpsabi warns of) never
// matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

/// Vectors of the pulse adds and the operations on their lanes.
namespace Valdoran::US::PulseLanes {

/// Vectors of N lanes of S (float or double), and the integer vectors of
/// the same shape that select among their lanes. They are the compiler's
/// own vector types: each instruction set's instance lowers them to its
/// registers.
template <typename S, int N>
struct Of {
  typedef S Type __attribute__((vector_size(sizeof(S) * N)));
  using MaskElement = std::conditional_t<sizeof(S) == 4, std::int32_t, std::int64_t>;
  typedef MaskElement Mask __attribute__((vector_size(sizeof(S) * N)));
};

template <int N>
using Floats = typename Of<float, N>::Type;
template <int N>
using Ints = typename Of<float, N>::Mask;

/// The N values at `at`, and back.
template <typename S, int N>
[[gnu::always_inline]] inline typename Of<S, N>::Type load(S const* at) {
  typename Of<S, N>::Type v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
template <typename S, int N>
[[gnu::always_inline]] inline void store(S* at, typename Of<S, N>::Type const& v) {
  std::memcpy(at, &v, sizeof v);
}

/// Every lane `value`.
template <typename V, typename E>
[[gnu::always_inline]] inline V broadcast(E value) {
  return V{} + value;
}

/// The bits of a float vector, and back.
template <int N>
[[gnu::always_inline]] inline Ints<N> bitsOf(Floats<N> const& v) {
  return reinterpret_cast<Ints<N>>(v);
}
template <int N>
[[gnu::always_inline]] inline Floats<N> floatsOf(Ints<N> const& v) {
  return reinterpret_cast<Floats<N>>(v);
}

/// 0.5 with the sign of x.
template <int N>
[[gnu::always_inline]] inline Floats<N> halfWithSign(Floats<N> const& x) {
  return floatsOf<N>((bitsOf<N>(x) & std::numeric_limits<std::int32_t>::min()) | 0x3F000000);
}

/// x rounded toward zero to a whole number, for |x| < 2^31.
template <int N>
[[gnu::always_inline]] inline Floats<N> truncateSmall(Floats<N> const& x) {
  return __builtin_convertvector(__builtin_convertvector(x, Ints<N>), Floats<N>);
}

/// `sum` rounded half away from zero and limited to [lowest, highest], both
/// whole numbers; NaN gives lowest. As the compute program computes it,
/// sign(s) x floor(|s| + 0.5) limited to the range, with other operations
/// that give the same floats: rounding is monotone and keeps whole numbers,
/// so limiting first changes nothing (and keeps the values small enough to
/// truncate through integers where the range is that of a type of up to 16
/// bits, `Small`); and since the float sum of two values of one sign is the
/// sum of their magnitudes with that sign, s + (0.5 with the sign of s) is
/// |s| + 0.5 with the sign of s, whose truncation is the floor of its
/// magnitude. `sum > lowest ? sum : lowest` is how the processor's maximum
/// takes its operands (NaN gives the second), and so for the minimum.
template <bool Small, int N>
[[gnu::always_inline]] inline Floats<N> roundAndLimit(Floats<N> const& sum, float lowest, float highest) {
  Floats<N> const low = broadcast<Floats<N>>(lowest);
  Floats<N> const high = broadcast<Floats<N>>(highest);
  Floats<N> limited = sum > low ? sum : low;
  limited = limited < high ? limited : high;
  Floats<N> const away = limited + halfWithSign<N>(limited);
  if constexpr (Small) {
    return truncateSmall<N>(away);
  } else {
    // Floats from 2^23 on are whole numbers already; only smaller ones go
    // through integers, which hold them.
    Ints<N> const whole = (bitsOf<N>(away) & 0x7FFFFFFF) >= 0x4B000000;
    return whole ? away : truncateSmall<N>(whole ? Floats<N>{} : away);
  }
}

/// x as a half-precision value, rounded toward zero, magnitudes beyond the
/// largest finite half (65504) limited to it; infinities and NaN stay. This
/// is how Mesa's software rasteriser stores a 16-bit float image, which the
/// CPU path stands in for.
template <int N>
[[gnu::always_inline]] inline Floats<N> truncateToHalf(Floats<N> const& x) {
  Ints<N> const bits = bitsOf<N>(x);
  Ints<N> const magnitude = bits & 0x7FFFFFFF;
  Floats<N> const absolute = floatsOf<N>(magnitude);
  // Below the smallest normal half (2^-14) halves lie 2^-24 apart; the
  // lanes from there on are left out of the truncation through integers.
  Ints<N> const tiny = absolute < broadcast<Floats<N>>(0x1p-14f);
  Floats<N> const subnormal = truncateSmall<N>(tiny ? absolute * 0x1p24f : Floats<N>{}) * 0x1p-24f;
  // Normal halves keep 10 of the 23 fraction bits.
  Floats<N> rounded = tiny ? subnormal : floatsOf<N>(magnitude & ~0x1FFF);
  rounded = magnitude >= 0x47800000 ? broadcast<Floats<N>>(65504.0f) : rounded;
  rounded = magnitude >= 0x7F800000 ? absolute : rounded;
  return floatsOf<N>(bitsOf<N>(rounded) | (bits & std::numeric_limits<std::int32_t>::min()));
}

}  // namespace Valdoran::US::PulseLanes

namespace Valdoran::US {

/// How a pulse's samples are added into a frame of element type T, as the
/// compute program adds them, N samples at a time: the frame's samples are
/// read into a scratch of `Scratch` values (`load`), the pulses added there
/// (`add`, a vector of scratch values and one of pulse samples) and the
/// sums written back (`store`). A sample that no pulse reaches comes back
/// unchanged from `load` and `store`.
///
/// Integer frames: every sum rounded half away from zero and limited to the
/// type's range, in float (a NaN sum becomes the lowest value). Types up to
/// 16 bits are exact in float; 32-bit samples wait in a double scratch,
/// which holds them exactly, and become floats when a pulse reaches them,
/// rounded to nearest as the program reads them. The limits are read where
/// the adds run, not known to the compiler there: it keeps the comparisons
/// with them as the processor's maximum and minimum then, where it would
/// compare and blend against constants.
template <typename T>
class PulseSamples {
  static_assert(std::is_integral_v<T>);

 public:
  using Element = T;
  using Scratch = std::conditional_t<sizeof(T) < 4, float, double>;
  template <int N>
  using Vector = typename PulseLanes::Of<Scratch, N>::Type;

  static Scratch load(T sample) { return static_cast<Scratch>(sample); }
  static T store(Scratch sample) {
    if constexpr (sizeof(T) < 4) return static_cast<T>(sample);
    return sample >= static_cast<Scratch>(kHighest) ? std::numeric_limits<T>::max() : static_cast<T>(sample);
  }
  template <int N>
  [[gnu::always_inline]] Vector<N> add(Vector<N> const& sample, PulseLanes::Floats<N> const& pulse) const {
    if constexpr (sizeof(T) < 4) {
      return PulseLanes::roundAndLimit<true, N>(sample + pulse, m_lowest, m_highest);
    } else {
      PulseLanes::Floats<N> const sum = __builtin_convertvector(sample, PulseLanes::Floats<N>) + pulse;
      return __builtin_convertvector((PulseLanes::roundAndLimit<false, N>(sum, m_lowest, m_highest)), Vector<N>);
    }
  }

 private:
  static constexpr float kLowest = static_cast<float>(std::numeric_limits<T>::min());
  // 2^31 or 2^32 for 32-bit types: their largest value, rounded up to a float.
  static constexpr float kHighest = static_cast<float>(std::numeric_limits<T>::max());
  float m_lowest = kLowest;
  float m_highest = kHighest;
};

/// Float frames: sums as they come.
template <>
class PulseSamples<float> {
 public:
  using Element = float;
  using Scratch = float;
  template <int N>
  using Vector = PulseLanes::Floats<N>;

  static float load(float sample) { return sample; }
  static float store(float sample) { return sample; }
  template <int N>
  [[gnu::always_inline]] Vector<N> add(Vector<N> const& sample, PulseLanes::Floats<N> const& pulse) const {
    return sample + pulse;
  }
};

/// Half-float frames, floats in memory (the tag of their samples).
struct HalfFloatSample;

/// Half-float frames: half values from the first add on. A sample is cut to
/// a half when a pulse reaches it, not when it is read into the scratch, so
/// that samples no pulse reaches keep their values, as they do in the
/// program's texture.
template <>
class PulseSamples<HalfFloatSample> : public PulseSamples<float> {
 public:
  template <int N>
  [[gnu::always_inline]] Vector<N> add(Vector<N> const& sample, PulseLanes::Floats<N> const& pulse) const {
    return PulseLanes::truncateToHalf<N>(PulseLanes::truncateToHalf<N>(sample) + pulse);
  }
};

}  // namespace Valdoran::US

#pragma GCC diagnostic pop
