#pragma once

#include "imagemath/evaluation/ElementPosition.h"
#include "imagemath/nodes/NoiseHash.h"

#include "host/imagemath/NoiseType.h"

#include <cmath>
#include <cstdint>

#include <algorithm>

namespace Valdoran::ImageMath::internal {

/// The noise generator: a pure function of the hashed seed, the parameters
/// and the element's number, in single precision.
struct NoiseGenerator {
  std::uint32_t hashedSeed;
  NoiseType type;
  float a;
  float b;

  /// Uniform in [0, 1] (1 included) for element number n.
  float unit(std::uint32_t n) const {
    return static_cast<float>(pcgHash(n, hashedSeed + 2891336453u)) * 2.3283064e-10f;
  }

  /// Standard normal for element number n: Box-Muller over the pair of n and
  /// its neighbour, cosine for the even member, sine for the odd one.
  float standardNormal(std::uint32_t n) const {
    std::uint32_t const pair = n & ~1u;
    float const r = std::sqrt(std::log(unit(pair) + 1e-12f) * -2.0f);
    float const angle = unit(pair + 1u) * 6.2831855f;
    return ((n & 1u) ? std::sin(angle) : std::cos(angle)) * r;
  }

  float value(std::uint32_t n) const {
    switch (type) {
      case NoiseType::Uniform: return unit(n) * (b - a) + a;
      case NoiseType::Gaussian: return standardNormal(n) * b + a;
      case NoiseType::Poisson: {
        if (a < 0.0f) return a;
        float const v = a + standardNormal(n) * (std::sqrt(a) * b);
        return v < 0.0f ? 0.0f : v;
      }
      default: return 0.0f;
    }
  }

  /// `value` of `count` (at most kMaxRunLength) numbers at once: the same
  /// values, with the hashes of all of them computed side by side in vector
  /// registers before the library's logarithms and sines, which are not.
  void values(std::uint32_t const* numbers, int count, float* out) const {
    switch (type) {
      case NoiseType::Uniform:
        for (int i = 0; i < count; ++i) out[i] = unit(numbers[i]) * (b - a) + a;
        return;
      case NoiseType::Gaussian:
        standardNormals(numbers, count, out);
        for (int i = 0; i < count; ++i) out[i] = out[i] * b + a;
        return;
      case NoiseType::Poisson:
        if (a < 0.0f) return std::fill(out, out + count, a);
        standardNormals(numbers, count, out);
        for (int i = 0; i < count; ++i) {
          float const v = a + out[i] * (std::sqrt(a) * b);
          out[i] = v < 0.0f ? 0.0f : v;
        }
        return;
      default: std::fill(out, out + count, 0.0f);
    }
  }

 private:
  void standardNormals(std::uint32_t const* numbers, int count, float* out) const {
    float first[kMaxRunLength];
    float second[kMaxRunLength];
    for (int i = 0; i < count; ++i) {
      std::uint32_t const pair = numbers[i] & ~1u;
      first[i] = unit(pair);
      second[i] = unit(pair + 1u);
    }
    for (int i = 0; i < count; ++i) {
      float const r = std::sqrt(std::log(first[i] + 1e-12f) * -2.0f);
      float const angle = second[i] * 6.2831855f;
      out[i] = ((numbers[i] & 1u) ? std::sin(angle) : std::cos(angle)) * r;
    }
  }
};

}  // namespace Valdoran::ImageMath::internal
