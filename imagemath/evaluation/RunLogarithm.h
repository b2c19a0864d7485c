#pragma once

#include "host/cuda/CpuIsa.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(VALDORAN_CPU_ISA_VARIANTS)
#include <immintrin.h>
#endif

namespace Valdoran::ImageMath::internal {

/// Natural logarithms of a run of doubles that equal std::log's, bit for bit,
/// computed in a loop that vectorises.
///
/// The loop evaluates log x in double-double arithmetic, to within a few
/// thousandths of a unit in the last place, and rounds it to nearest. The C
/// library's log errs by at most 0.519 units in the last place (its documented
/// bound, which an exhaustive comparison over all floats and hundreds of
/// millions of doubles bears out: its results differ from the nearest double
/// only for exact logarithms within 0.019 units of a midpoint between two
/// doubles). It therefore rounds to the same double whenever the exact value
/// lies farther than that from a midpoint: the loop keeps its result when its
/// own value is at least `kMidpointMargin` units from one, and hands the
/// remaining elements (one in twenty), with zeros, negatives, subnormals,
/// infinities and NaN, to std::log. Processors with AVX-512 run the same
/// steps with the table in registers.
class RunLogarithm {
 public:
  /// Whether the vectorised loop is used: its table needs logarithms of more
  /// than double precision, which long double gives on x86.
  static constexpr bool kVectorised = std::numeric_limits<long double>::digits >= 64;

  /// values[i] = std::log(values[i]) for i < count; `scratch` holds count
  /// doubles.
  static void apply(double* values, double* scratch, int count) {
    if constexpr (kVectorised) {
#if defined(VALDORAN_CPU_ISA_VARIANTS)
      if (CUDA::cpuIsa() == CUDA::CpuIsa::X86_64_V4) {
        logsAvx512(values, count);
        return;
      }
#endif
      Table const& table = Table::once();
      logsOrNan(values, scratch, count, table.inverse, table.logHi, table.logLo);
      for (int i = 0; i < count; ++i) {
        double const r = scratch[i];
        values[i] = r == r ? r : std::log(values[i]);
      }
    } else {
      for (int i = 0; i < count; ++i) values[i] = std::log(values[i]);
    }
  }

 private:
  static constexpr int kTableBits = 7;
  static constexpr int kTableSize = 1 << kTableBits;
  /// x = 2^k z with z in [0x3fe5f..., twice that), split by the top mantissa
  /// bits of z into kTableSize intervals; the offset puts 1.0 at the centre
  /// of its interval, where log x = log1p(x - 1) needs no table term (no
  /// cancellation for x near 1).
  static constexpr std::uint64_t kOffset = 0x3fe5f00000000000ull;
  static constexpr double kMidpointMargin = 0.025;
  /// ln 2 split so that k * kLn2Hi is exact for every exponent k.
  static constexpr double kLn2Hi = 6.93147180369123816490e-01;
  static constexpr double kLn2Lo = 1.90821492927058770002e-10;

  /// Per interval of 2^Bits intervals from `Offset` (split by the top Bits
  /// mantissa bits): 1/c for c at its centre, and -log(1/c) as a
  /// double-double.
  template <int Bits, std::uint64_t Offset>
  struct IntervalTable {
    static constexpr int kSize = 1 << Bits;
    double inverse[kSize];
    double logHi[kSize];
    double logLo[kSize];

    [[gnu::noinline]] static IntervalTable const& once() {
      static IntervalTable const table = [] {
        IntervalTable t{};
        for (int i = 0; i < kSize; ++i) {
          double const centre =
              fromBits(Offset + (static_cast<std::uint64_t>(i) << (52 - Bits)) + (1ull << (51 - Bits)));
          t.inverse[i] = 1.0 / centre;
          long double const log = -std::log(static_cast<long double>(t.inverse[i]));
          t.logHi[i] = static_cast<double>(log);
          t.logLo[i] = static_cast<double>(log - static_cast<long double>(t.logHi[i]));
        }
        return t;
      }();
      return table;
    }
  };
  using Table = IntervalTable<kTableBits, kOffset>;

#if defined(VALDORAN_CPU_ISA_VARIANTS)
  /// With AVX-512, a table of 16 intervals lies in registers (two per
  /// column, read by two-source permutes instead of gathers from memory):
  /// the intervals are wider, so the series runs to a^12, and the elements
  /// left to std::log are found from the lane masks.
  static constexpr std::uint64_t kWideOffset = 0x3fe5800000000000ull;
  using WideTable = IntervalTable<4, kWideOffset>;

  /// values[i] = std::log(values[i]) for i < count, eight at a time: the
  /// same steps as logOrNan, in registers.
  [[gnu::target(
      "avx512f,avx512dq,avx512bw,avx512vl,avx512cd,avx2,fma,bmi,bmi2,"
      "lzcnt,movbe,popcnt,f16c")]] static void
  logsAvx512(double* values, int count) {
    WideTable const& t = WideTable::once();
    __m512d const inverse0 = _mm512_loadu_pd(t.inverse), inverse1 = _mm512_loadu_pd(t.inverse + 8);
    __m512d const logHi0 = _mm512_loadu_pd(t.logHi), logHi1 = _mm512_loadu_pd(t.logHi + 8);
    __m512d const logLo0 = _mm512_loadu_pd(t.logLo), logLo1 = _mm512_loadu_pd(t.logLo + 8);
    __m512i const offset = _mm512_set1_epi64(static_cast<long long>(kWideOffset));
    __m512i const signAndExponent = _mm512_set1_epi64(static_cast<long long>(0xfff0000000000000ull));
    __m512i const exponent = _mm512_set1_epi64(0x7ff0000000000000ll);
    __m512i const mantissa = _mm512_set1_epi64(0x000fffffffffffffll);
    __m512d const one = _mm512_set1_pd(1.0);
    // Up to 64 elements in vectors, then std::log for the undecided ones:
    // no call inside the vector loop, which would cost its registers.
    for (int first = 0; first < count; first += 64) {
      int const last = std::min(count, first + 64);
      std::uint64_t undecided = 0;
      for (int i = first; i < last; i += 8) {
        __mmask8 const lanes = last - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (last - i)) - 1);
        __m512d const v = _mm512_maskz_loadu_pd(lanes, values + i);
        __mmask8 const normal = _mm512_cmp_pd_mask(v, _mm512_set1_pd(std::numeric_limits<double>::min()), _CMP_GE_OQ) &
                                _mm512_cmp_pd_mask(v, _mm512_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
        __m512i const bits = _mm512_castpd_si512(v);
        __m512i const shifted = _mm512_sub_epi64(bits, offset);
        // The zero-masked shifts: GCC 12's plain ones pass an undefined vector
        // through, which its uninitialised-use warning reports.
        __m512d const kd = _mm512_cvtepi64_pd(_mm512_maskz_srai_epi64(0xff, shifted, 52));
        __m512i const index = _mm512_maskz_srli_epi64(0xff, shifted, 48);  // the permutes read its low four bits
        __m512d const z = _mm512_castsi512_pd(_mm512_sub_epi64(bits, _mm512_and_si512(shifted, signAndExponent)));
        __m512d const inverse = _mm512_permutex2var_pd(inverse0, index, inverse1);
        __m512d const logHi = _mm512_permutex2var_pd(logHi0, index, logHi1);
        __m512d const logLo = _mm512_permutex2var_pd(logLo0, index, logLo1);

        __m512d const p = _mm512_mul_pd(z, inverse);
        __m512d const e = _mm512_fmsub_pd(z, inverse, p);
        __m512d const a = _mm512_sub_pd(p, one);

        __m512d const kHi = _mm512_mul_pd(kd, _mm512_set1_pd(kLn2Hi));
        __m512d const s1 = _mm512_add_pd(kHi, logHi);
        __m512d const err1 = _mm512_sub_pd(logHi, _mm512_sub_pd(s1, kHi));
        __m512d const s2 = _mm512_add_pd(s1, a);
        __m512d const a2 = _mm512_sub_pd(s2, s1);
        __m512d const err2 = _mm512_add_pd(_mm512_sub_pd(s1, _mm512_sub_pd(s2, a2)), _mm512_sub_pd(a, a2));
        __m512d const halfA = _mm512_mul_pd(_mm512_set1_pd(-0.5), a);
        __m512d const q = _mm512_mul_pd(halfA, a);
        __m512d const qErr = _mm512_fmsub_pd(halfA, a, q);
        __m512d const s3 = _mm512_add_pd(s2, q);
        __m512d const q3 = _mm512_sub_pd(s3, s2);
        __m512d const err3 = _mm512_add_pd(_mm512_sub_pd(s2, _mm512_sub_pd(s3, q3)), _mm512_sub_pd(q, q3));

        // log1p(r) - (a - a^2 / 2) = a^3 (1/3 - a/4 + ... - a^9/12), to a^12.
        __m512d poly = _mm512_set1_pd(-1.0 / 12);
        for (int n = 11; n >= 3; --n) poly = _mm512_fmadd_pd(poly, a, _mm512_set1_pd((n % 2 == 1 ? 1.0 : -1.0) / n));
        __m512d const series = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(a, a), a), poly);
        __m512d const errors = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(err1, err2), err3), qErr);
        __m512d const lows =
            _mm512_add_pd(_mm512_fmadd_pd(kd, _mm512_set1_pd(kLn2Lo), logLo), _mm512_fnmadd_pd(a, e, e));
        __m512d const low = _mm512_add_pd(_mm512_add_pd(errors, lows), series);
        __m512d const hi = _mm512_add_pd(s3, low);
        __m512d const rest = _mm512_sub_pd(low, _mm512_sub_pd(hi, s3));

        __m512i const hiBits = _mm512_castpd_si512(hi);
        __m512d const unit =
            _mm512_mul_pd(_mm512_castsi512_pd(_mm512_and_si512(hiBits, exponent)), _mm512_set1_pd(0x1p-52));
        __mmask8 const clear =
            _mm512_cmp_pd_mask(_mm512_abs_pd(rest), _mm512_mul_pd(_mm512_set1_pd(0.5 - kMidpointMargin), unit),
                               _CMP_LE_OQ) &
            _mm512_test_epi64_mask(hiBits, mantissa);
        __mmask8 const sure = lanes & normal & clear;
        _mm512_mask_storeu_pd(values + i, sure, hi);
        undecided |= static_cast<std::uint64_t>(static_cast<__mmask8>(lanes & ~sure)) << (i - first);
      }
      for (; undecided != 0; undecided &= undecided - 1) {
        int const j = first + __builtin_ctzll(undecided);
        values[j] = std::log(values[j]);
      }
    }
  }
#endif

  static std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  }
  static double fromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  }

  /// out[i] = logOrNan(values[i]) for i < count. Plain restrict pointers:
  /// the compiler gathers from those, not from a struct's arrays nor from
  /// memory that the stores might change.
  [[gnu::always_inline]] static void logsOrNan(double const* __restrict values, double* __restrict out, int count,
                                               double const* __restrict inverses, double const* __restrict logHi,
                                               double const* __restrict logLo) {
    for (int i = 0; i < count; ++i) out[i] = logOrNan(values[i], inverses, logHi, logLo);
  }

  /// The logarithm of v, or NaN when std::log must decide.
  [[gnu::always_inline]] static double logOrNan(double v, double const* inverses, double const* logHi,
                                                double const* logLo) {
    // Written with & rather than &&: no branch, so that the loop vectorises.
    bool const normal = (v >= std::numeric_limits<double>::min()) & (v <= std::numeric_limits<double>::max());
    std::uint64_t const bits = bitsOf(v);
    std::uint64_t const shifted = bits - kOffset;
    std::uint32_t const top = static_cast<std::uint32_t>(shifted >> 32);
    int const k = static_cast<std::int32_t>(top) >> 20;
    int const index = static_cast<int>((top >> (52 - kTableBits - 32)) & (kTableSize - 1));
    double const z = fromBits(bits - (shifted & 0xfff0000000000000ull));
    double const inverse = inverses[index];

    // r = z / c - 1 = a + e exactly: the product's rounding error from a
    // fused multiply-add, and p - 1 exact (p lies within 1% of 1).
    double const p = z * inverse;
    double const e = std::fma(z, inverse, -p);
    double const a = p - 1.0;

    // s = k ln2 + log c + a - a^2 / 2, as an unevaluated sum of s3 and the
    // rounding errors, each of them exact.
    double const kd = static_cast<double>(k);
    double const kHi = kd * kLn2Hi;
    double const s1 = kHi + logHi[index];  // |kHi| > |log c| unless k = 0
    double const err1 = logHi[index] - (s1 - kHi);
    double const s2 = s1 + a;
    double const a2 = s2 - s1;
    double const err2 = (s1 - (s2 - a2)) + (a - a2);
    double const halfA = -0.5 * a;
    double const q = halfA * a;
    double const qErr = std::fma(halfA, a, -q);
    double const s3 = s2 + q;
    double const q3 = s3 - s2;
    double const err3 = (s2 - (s3 - q3)) + (q - q3);

    // The small terms: log1p(r) - (a - a^2 / 2) to r^8 and the low parts.
    double const series =
        a * a * a * (1.0 / 3 - a * (1.0 / 4 - a * (1.0 / 5 - a * (1.0 / 6 - a * (1.0 / 7 - a * (1.0 / 8))))));
    double const low = ((((err1 + err2) + err3) + qErr) + ((logLo[index] + kd * kLn2Lo) + (e - a * e))) + series;

    double const hi = s3 + low;
    double const rest = low - (hi - s3);

    // Far enough from a midpoint of the doubles around hi; powers of two
    // (whose lower neighbour is nearer) and zero are left to std::log.
    std::uint64_t const hiBits = bitsOf(hi);
    double const unit = fromBits(hiBits & 0x7ff0000000000000ull) * 0x1p-52;
    bool const clear = (std::fabs(rest) <= (0.5 - kMidpointMargin) * unit) & ((hiBits & 0x000fffffffffffffull) != 0);
    bool const sure = normal & clear;
    return sure ? hi : std::numeric_limits<double>::quiet_NaN();
  }
};

}  // namespace Valdoran::ImageMath::internal
