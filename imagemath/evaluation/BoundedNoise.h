#pragma once

#include "imagemath/evaluation/BoundedValue.h"
#include "imagemath/evaluation/ElementPosition.h"
#include "imagemath/evaluation/ErrorModel.h"
#include "imagemath/evaluation/FloatLogarithm.h"
#include "imagemath/evaluation/NoiseGenerator.h"
#include "imagemath/evaluation/ValueRange.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Valdoran::ImageMath::internal {

/// The noise generator's values (NoiseGenerator) for a run, computed in
/// vector registers: the same hashes and the same single-precision
/// arithmetic, with a logarithm, cosine and sine of its own where the
/// generator calls the C library's for every element. Each value lies within
/// a bound of the generator's own that holds for every element (`errorModel`):
/// integer stores take it where that bound decides their rounding and the
/// generator's value elsewhere, so that they store the generator's values
/// bit for bit; floating-point stores take it as it comes (`closeValues`),
/// within `closeUnits` units in the last place of the generator's.
///
/// The bound rests on the finite set of inputs these functions ever get:
/// u = float(h) 2^-32 for the 2^32 hashes h, 83886081 distinct floats, the
/// logarithm at u + 1e-12 and the cosine and sine at u 6.2831855. Over every
/// one of them, `logarithm` errs by at most 2^-23.48 and `cosineOrSine` by at
/// most 2^-22.88 of their results (measured against the double functions);
/// the C library's float logarithm, cosine and sine err by less than one
/// unit in the last place (glibc: 0.82 and 0.56 units), at most 2^-23 of
/// results that, as all of these, lie in the normal range.
///
/// Its functions are always inlined: the CPU loop's instances for each
/// instruction set (AssignLoop) compile them with that set's vectors.
class BoundedNoise {
 public:
  /// Bounds of the errors of `logarithm` and `cosineOrSine` relative to their
  /// results, at least twice the worst measured over every input, and of the
  /// C library's.
  static constexpr double kLogarithmError = 0x1.8p-23;
  static constexpr double kCosineError = 0x1.2p-22;
  static constexpr double kLibraryError = 0x1p-23;
  /// Above the magnitude of every standard normal value computed here:
  /// sqrt(-2 log 1e-12) = 7.4338 times a cosine or sine of at most 1.
  static constexpr float kLargestStandardNormal = 7.4375f;

  /// The natural logarithm of a positive normal float. x = 2^k m with m in
  /// [sqrt(1/2), sqrt(2)); log m = f - f^2/2 + f^3 P(f) with f = m - 1
  /// (exact), P of degree 7 fitted to the relative error (below 2^-27 before
  /// rounding). The two terms never cancel: |log m| < 0.35 and
  /// |k ln 2| >= 0.69 unless k = 0, where the result is relative to f.
  [[gnu::always_inline]] static float logarithm(float x) {
    std::int32_t k;
    float const f = FloatLogarithm::split(x, k) - 1.0f;
    float p = std::fma(f, -0x1.38b576p-4f, 0x1.055b68p-3f);
    p = std::fma(p, f, -0x1.0d8542p-3f);
    p = std::fma(p, f, 0x1.22da1ep-3f);
    p = std::fma(p, f, -0x1.547244p-3f);
    p = std::fma(p, f, 0x1.99a008p-3f);
    p = std::fma(p, f, -0x1.000226p-2f);
    p = std::fma(p, f, 0x1.555554p-2f);
    float const rest = (f * f) * std::fma(f, p, -0.5f);
    return std::fma(static_cast<float>(k), 0.693147182f, f + rest);
  }

  /// cos(angle) for odd 0, sin(angle) for odd 1, for angles in [0, 6.2831855].
  /// angle = q pi/2 + y with |y| <= pi/4: q rounded from angle 2/pi, and y
  /// reduced by pi/2 in three parts, the first of 21 bits, so that q times it
  /// is exact and so is its difference from the angle (the two lie within a
  /// factor of two). sin(a) = cos(a - pi/2): the quadrant q - odd picks
  /// +-cos y or +-sin y, from polynomials fitted to their relative errors
  /// (below 2^-27 and 2^-33). Written without branches, so that loops of it
  /// vectorise.
  [[gnu::always_inline]] static float cosineOrSine(float angle, std::uint32_t odd) {
    // Adding 1.5 2^23 rounds a float below 2^22 to an integer.
    float const q = (angle * 0.636619772f + 12582912.0f) - 12582912.0f;
    float y = angle - q * 0x1.921fbp+0f;
    y = std::fma(-q, 0x1.5110b4p-22f, y);
    y = std::fma(-q, 0x1.84698ap-48f, y);
    float const t = y * y;
    float const sine = std::fma(t * y, std::fma(std::fma(t, -0x1.9943e2p-13f, 0x1.11073ap-7f), t, -0x1.555546p-3f), y);
    float const cosine =
        std::fma(t * t, std::fma(std::fma(t, 0x1.99eb9cp-16f, -0x1.6c0c34p-10f), t, 0x1.55554ap-5f),
                 std::fma(t, -0.5f, 1.0f));
    std::uint32_t const quadrant = static_cast<std::uint32_t>(static_cast<std::int32_t>(q)) - odd;
    // Quadrants 1 and 3 take the sine, 1 and 2 the negative: selected in bits,
    // as a conditional expression would keep AVX2 loops from vectorising.
    std::uint32_t sineBits;
    std::uint32_t cosineBits;
    std::memcpy(&sineBits, &sine, sizeof sineBits);
    std::memcpy(&cosineBits, &cosine, sizeof cosineBits);
    std::uint32_t const takesSine = 0u - (quadrant & 1u);
    std::uint32_t const bits = ((sineBits & takesSine) | (cosineBits & ~takesSine)) ^ (((quadrant + 1u) & 2u) << 30);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
  }

  /// The standard normal of number n as the generator computes it, with this
  /// class's logarithm, cosine and sine.
  [[gnu::always_inline]] static float standardNormal(NoiseGenerator const& g, std::uint32_t n) {
    std::uint32_t const pair = n & ~1u;
    float const r = std::sqrt(logarithm(g.unit(pair) + 1e-12f) * -2.0f);
    return cosineOrSine(g.unit(pair + 1u) * 6.2831855f, n & 1u) * r;
  }

  /// The distance between `standardNormal` and the generator's, relative to
  /// the former: from the logarithm's relative error e, both square roots
  /// differ by e/2 before their roundings; from the cosine's, the products
  /// differ by that and the cosine's before theirs.
  static ErrorModel standardNormalModel() {
    double const logarithm = bothErrors(kLogarithmError);
    double const cosine = bothErrors(kCosineError);
    double constexpr rounding = 0x1p-24;
    double const root = (logarithm / 2.0 * (1.0 + logarithm) + rounding * (2.0 + logarithm)) * (1.0 + rounding);
    double const product = cosine * (1.0 + root) + root;
    double const normal =
        rounding + (1.0 + rounding) * product + rounding * (1.0 + rounding) * (1.0 + rounding) * (1.0 + product);
    return {BoundedValue::roundedUp(normal * (1.0 + 0x1p-20)), 0.0f};
  }

  /// The most units in the last place by which a value of `closeValues` lies
  /// from the generator's, for every spread and mean. With u = 2^-24 and R
  /// the standard normal's relative bound (`standardNormalModel`), so that
  /// |z' - z| <= R |z'| for ours z' and the generator's z:
  /// - the random terms t' = fl(z' s) and t = fl(z s) of a spread s each
  ///   round once: |t' - t| <= u |z' s| + R |z' s| + u |z s|, with
  ///   |z s| <= (1 + R) |z' s| and |z' s| <= |t'| / (1 - u), at most
  ///   rT |t'| with rT = (R + u (2 + R)) / (1 - u);
  /// - the sums with the mean m, kept only where |fl(m + t')| >= |t'|,
  ///   round once more each: |fl(m + t') - fl(m + t)| <= rS |fl(m + t')| with
  ///   rS = 2u / (1 - u) + rT (1 + u); Poisson's maximum with 0 keeps both
  ///   or neither, as rS < 1 keeps their signs;
  /// - a distance d <= r |v| from a float v in [2^e, 2^(e+1)), r < 1/2,
  ///   spans at most r 2^24 steps of the floats: they are 2^(e-23) wide from
  ///   2^e up, where d < r 2^(e+1) spans fewer; below 2^e they are half as
  ///   wide, and a distance reaching there spans (2 d - (v - 2^e)) / 2^(e-23)
  ///   <= 2 r 2^e / 2^(e-23) = r 2^24 steps. Subnormal results err by half
  ///   their spacing 2^-149 instead, which the relative parts above outweigh.
  /// The spread's mantissa decides how many of z's units its distance
  /// becomes: up to twice as many for spreads that are no powers of two.
  static std::int64_t closeUnits() {
    double constexpr u = 0x1p-24;
    double const r = standardNormalModel().relative;
    double const term = (r + u * (2.0 + r)) / (1.0 - u);
    double const sum = 2.0 * u / (1.0 - u) + term * (1.0 + u);
    // Widened past the roundings of this double arithmetic.
    return static_cast<std::int64_t>(std::floor(sum * 0x1p24 * (1.0 + 0x1p-40)));
  }

  /// The bound of `values` for a generator: exact where the same float
  /// operations compute both (uniform noise, the constant of Poisson noise of
  /// negative mean, unknown types); otherwise the standard normal's carried
  /// through the generator's products, sums and (Poisson) maximum with 0.
  /// Unknown for parameters that are not finite, and for a zero spread.
  static ErrorModel errorModel(NoiseGenerator const& g) {
    switch (g.type) {
      case NoiseType::Gaussian:
        return standardNormalModel().scaled(BoundedValue::exact(g.b)).shifted(BoundedValue::exact(g.a));
      case NoiseType::Poisson:
        if (g.a < 0.0f) return ErrorModel::exact();
        return standardNormalModel()
            .scaled(BoundedValue::exact(poissonSpread(g)))
            .shifted(BoundedValue::exact(g.a))
            .selected(BoundedValue::exact(0.0f));
      default: return ErrorModel::exact();
    }
  }

  /// Bounds of the values of `values` (and of the generator's).
  static ValueRange range(NoiseGenerator const& g) {
    double const a = g.a;
    switch (g.type) {
      case NoiseType::Uniform: {
        double const end = a + static_cast<double>(g.b - g.a);
        return ValueRange::of(std::fmin(a, end), std::fmax(a, end));
      }
      case NoiseType::Gaussian: return normalRange(g.b, a);
      case NoiseType::Poisson: {
        if (g.a < 0.0f) return ValueRange::of(a, a);
        ValueRange const v = normalRange(poissonSpread(g), a);
        return ValueRange::of(std::fmax(static_cast<double>(v.least), 0.0),
                              std::fmax(static_cast<double>(v.greatest), 0.0));
      }
      default: return ValueRange::of(0.0, 0.0);
    }
  }

  /// out[i] within errorModel(g) of g.value(numbers[i]), for count (at
  /// most kMaxRunLength) numbers.
  [[gnu::always_inline]] static void values(NoiseGenerator const& g, std::uint32_t const* numbers, int count,
                                            float* out) {
    compute<false>(g, numbers, count, out, nullptr);
  }

  /// The same values for a floating-point destination, except where the mean
  /// cancels part of the random term (their sum is smaller than the term):
  /// those are the generator's own, so that every value lies within
  /// `closeUnits` units in the last place of the generator's, not only within
  /// a few units of that term.
  [[gnu::always_inline]] static void closeValues(NoiseGenerator const& g, std::uint32_t const* numbers, int count,
                                                 float* out) {
    bool cancels[kMaxRunLength];
    if (!compute<true>(g, numbers, count, out, cancels)) return;
    for (int i = 0; i < count; ++i)
      if (cancels[i]) out[i] = g.value(numbers[i]);
  }

 private:
  /// The bound of the distance between this class's function and the
  /// library's, relative to the former's result, from their errors
  /// relative to the exact one: |ours - exact| <= own |exact| / (1 - own)
  /// and |library - exact| <= kLibraryError |exact|.
  static double bothErrors(double own) { return (own + kLibraryError / (1.0 - kLibraryError)) / (1.0 - own); }

  /// sqrt(a) b, as the generator computes it for Poisson noise.
  static float poissonSpread(NoiseGenerator const& g) { return std::sqrt(g.a) * g.b; }

  static ValueRange normalRange(float scale, double offset) {
    double const extent = static_cast<double>(kLargestStandardNormal) * std::fabs(static_cast<double>(scale));
    return ValueRange::of(offset - extent, offset + extent);
  }

  /// The values into `out`; with `Close`, also where the mean cancels part
  /// of the random term into `cancels`, and whether it does anywhere.
  template <bool Close>
  [[gnu::always_inline]] static bool compute(NoiseGenerator const& g, std::uint32_t const* numbers, int count,
                                             float* __restrict out, bool* __restrict cancels) {
    switch (g.type) {
      case NoiseType::Uniform:
        for (int i = 0; i < count; ++i) out[i] = g.unit(numbers[i]) * (g.b - g.a) + g.a;
        return false;
      case NoiseType::Gaussian:
        standardNormals(g, numbers, count, out);
        if (!Close || g.a == 0.0f) {
          for (int i = 0; i < count; ++i) out[i] = out[i] * g.b + g.a;
          return false;
        }
        return withMean<true>(g.a, g.b, count, out, cancels, [](float v) { return v; });
      case NoiseType::Poisson:
        if (g.a < 0.0f) {
          for (int i = 0; i < count; ++i) out[i] = g.a;
          return false;
        }
        standardNormals(g, numbers, count, out);
        return withMean<Close>(g.a, poissonSpread(g), count, out, cancels,
                               [](float v) { return v < 0.0f ? 0.0f : v; });
      default:
        for (int i = 0; i < count; ++i) out[i] = 0.0f;
        return false;
    }
  }

  /// limit(z spread + mean), the generator's operations, over standard
  /// normals z in `out`; the sums (before `limit`) smaller than their random
  /// term marked in `cancels`, whether any is.
  template <bool Close, typename Limit>
  [[gnu::always_inline]] static bool withMean(float mean, float spread, int count, float* __restrict out,
                                              bool* __restrict cancels, Limit limit) {
    int any = 0;  // an int: vectors of flags have no bool lanes
    for (int i = 0; i < count; ++i) {
      float const term = out[i] * spread;
      float const sum = mean + term;
      out[i] = limit(sum);
      if constexpr (Close) {
        cancels[i] = std::fabs(sum) < std::fabs(term);
        any |= cancels[i] ? 1 : 0;
      }
    }
    return any != 0;
  }

  [[gnu::always_inline]] static void standardNormals(NoiseGenerator const& g, std::uint32_t const* __restrict numbers,
                                                     int count, float* __restrict out) {
    for (int i = 0; i < count; ++i) out[i] = standardNormal(g, numbers[i]);
  }
};

}  // namespace Valdoran::ImageMath::internal
