#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/Noise.h"

#include <cmath>
#include <cstdint>

#include <algorithm>
#include <limits>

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

template <typename Image, typename ParamA, typename ParamB>
struct NodeEvaluation<Noise<Image, ParamA, ParamB>> {
  using Node = Noise<Image, ParamA, ParamB>;

  /// The typed leaf is built anew (unnamed) from the same descriptors,
  /// parameters and seed.
  template <typename T>
  static auto convert(Node const& node, ConversionContext const&) {
    return Noise<TypedImage<T> const, ParamA, ParamB>(node.descriptors(), node.noiseType(), node.paramA(),
                                                      node.paramB(), node.seed());
  }

  struct Prepared {
    NoiseGenerator generator;
    std::uint32_t weights[4];
    float runValues[kMaxRunLength];

    std::uint32_t numberAt(ElementPosition const& p) const {
      return static_cast<std::uint32_t>(p.x) * weights[0] + static_cast<std::uint32_t>(p.y) * weights[1] +
             static_cast<std::uint32_t>(p.z) * weights[2] + static_cast<std::uint32_t>(p.c) * weights[3];
    }
    /// The generator's value at the element's number, widened to double.
    double valueAt(ElementPosition const& p) const { return static_cast<double>(generator.value(numberAt(p))); }
    /// The same values for a whole run, computed together.
    void beginRun(ElementRun const& run) {
      std::uint32_t numbers[kMaxRunLength];
      ElementPosition p = run.first;
      for (int i = 0; i < run.count; ++i) {
        numbers[i] = numberAt(p);
        p.advance(run.channels);
      }
      generator.values(numbers, run.count, runValues);
    }
    double runValue(int i) const { return static_cast<double>(runValues[i]); }
  };
  static int cacheEntries(Node const&) { return std::numeric_limits<int>::max(); }

  static Prepared prepare(Node const& node) {
    auto const& w = node.indexWeights();
    return {{node.hashedSeed(), node.noiseType(), static_cast<float>(node.paramA().value()),
             static_cast<float>(node.paramB().value())},
            {static_cast<std::uint32_t>(w[0]), static_cast<std::uint32_t>(w[1]), static_cast<std::uint32_t>(w[2]),
             static_cast<std::uint32_t>(w[3])},
            {}};
  }

  static bool covers(Node const&, Coverage const&) { return true; }
};

}  // namespace Valdoran::ImageMath::internal
