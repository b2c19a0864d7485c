#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Valdoran::ImageMath::internal {

/// A natural logarithm in float arithmetic, written so that loops of it
/// vectorise, with a known bound on its error: for every positive normal
/// float x, |apply(x) - log x| <= kRelativeError * |apply(x)|.
///
/// x = 2^k m with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(t) with
/// t = (m - 1) / (m + 1), |t| < 0.172, summed to t^9 (the next term is below
/// 2^-28 of the sum). Since |log m| < 0.35 and |k ln 2| >= 0.69 unless k = 0,
/// the two terms never cancel: the error stays relative to the result, which
/// is zero only at x = 1, where it is exact.
struct FloatLogarithm {
  /// x = 2^k m with m in [sqrt(1/2), sqrt(2)) for a positive normal float x:
  /// k is the exponent of x / sqrt(1/2), so that m lands around 1, and m - 1
  /// is exact. Returns m.
  [[gnu::always_inline]] static float split(float x, std::int32_t& k) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::uint32_t const shifted = bits - 0x3f3504f3u;
    k = static_cast<std::int32_t>(shifted) >> 23;
    std::uint32_t const mantissaBits = bits - (static_cast<std::uint32_t>(k) << 23);
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    return m;
  }

  /// Twice the largest relative error measured over every positive normal
  /// float (2^-22.07).
  static constexpr float kRelativeError = 0x1p-21f;

  /// The logarithm of a positive normal float; other inputs give some finite
  /// or non-finite float, which callers exclude beforehand.
  static float apply(float x) {
    std::int32_t k;
    float const m = split(x, k);
    float const t = (m - 1.0f) / (m + 1.0f);  // m - 1 is exact
    float const t2 = t * t;
    // Fused multiply-adds: the bounded evaluation that calls this runs only
    // where the processor has them (the worst error measured is the same as
    // with separate products and sums).
    float series = std::fma(t2, 2.0f / 9.0f, 2.0f / 7.0f);
    series = std::fma(series, t2, 2.0f / 5.0f);
    series = std::fma(series, t2, 2.0f / 3.0f);
    series = std::fma(series, t2, 2.0f);
    return std::fma(static_cast<float>(k), 0.693147182f, t * series);
  }
};

}  // namespace Valdoran::ImageMath::internal
