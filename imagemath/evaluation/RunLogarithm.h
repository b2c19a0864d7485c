#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
/// infinities and NaN, to std::log.
class RunLogarithm {
 public:
  /// Whether the vectorised loop is used: its table needs logarithms of more
  /// than double precision, which long double gives on x86.
  static constexpr bool kVectorised = std::numeric_limits<long double>::digits >= 64;

  /// values[i] = std::log(values[i]) for i < count; `scratch` holds count
  /// doubles.
  static void apply(double* values, double* scratch, int count) {
    if constexpr (kVectorised) {
      Table const& table = tableOnce();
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

  /// Per interval: 1/c for c near its centre, and -log(1/c) as a
  /// double-double.
  struct Table {
    double inverse[kTableSize];
    double logHi[kTableSize];
    double logLo[kTableSize];
  };

  [[gnu::noinline]] static Table const& tableOnce() {
    static Table const table = [] {
      Table t{};
      for (int i = 0; i < kTableSize; ++i) {
        std::uint64_t const centreBits =
            kOffset + (static_cast<std::uint64_t>(i) << (52 - kTableBits)) + (1ull << (51 - kTableBits));
        double centre;
        std::memcpy(&centre, &centreBits, sizeof centre);
        t.inverse[i] = 1.0 / centre;
        long double const log = -std::log(static_cast<long double>(t.inverse[i]));
        t.logHi[i] = static_cast<double>(log);
        t.logLo[i] = static_cast<double>(log - static_cast<long double>(t.logHi[i]));
      }
      return t;
    }();
    return table;
  }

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
        a * a * a *
        (1.0 / 3 - a * (1.0 / 4 - a * (1.0 / 5 - a * (1.0 / 6 - a * (1.0 / 7 - a * (1.0 / 8))))));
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
