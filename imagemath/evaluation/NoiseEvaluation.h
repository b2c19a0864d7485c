#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/evaluation/NoiseGenerator.h"
#include "imagemath/nodes/Noise.h"

#include <cstdint>
#include <limits>

namespace Valdoran::ImageMath::internal {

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
