#pragma once

#include "imagemath/evaluation/BoundedNoise.h"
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

  /// The generator's values (NoiseGenerator), a function of the element's
  /// number alone. Runs compute the numbers side by side; their values are the
  /// generator's own (`beginRun`), or, computed in vector registers, within
  /// one bound of them (BoundedNoise): bounded values for integer stores,
  /// which evaluate the elements that bound leaves open through `valueAt`,
  /// and close values (`beginCloseRun`) for floating-point destinations.
  struct Prepared {
    static constexpr bool pure = true;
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
      numbersOf(run, numbers);
      generator.values(numbers, run.count, runValues);
    }
    double runValue(int i) const { return static_cast<double>(runValues[i]); }

    static constexpr bool bounded = true;
    static constexpr bool modelled = true;
    static constexpr bool kBoundedMagnitude = true;
    static constexpr bool kNeverInfinite = true;
    /// Unknown where the parameters leave the values unbounded.
    ErrorModel errorModel = ErrorModel::unknown();
    ValueRange range{};
    [[gnu::always_inline]] bool beginBounded(ElementRun const& run) {
      return computeBoundedRun(run, [](auto&&... a) { BoundedNoise::values(a...); });
    }
    float modelledValue(int i) const { return runValues[i]; }
    BoundedValue boundedValue(int i) const { return errorModel.bounded(runValues[i]); }

    /// The run's values within a few units in the last place of the generator's,
    /// for `runValue`; false, with nothing computed, where they have no bound.
    [[gnu::always_inline]] bool beginCloseRun(ElementRun const& run) {
      return computeBoundedRun(run, [](auto&&... a) { BoundedNoise::closeValues(a...); });
    }

    /// The run's values by `compute` (BoundedNoise's bounded or close
    /// values); false, with nothing computed, where they have no bound.
    template <typename Compute>
    [[gnu::always_inline]] bool computeBoundedRun(ElementRun const& run, Compute const& compute) {
      if (!errorModel.known()) return false;
      std::uint32_t numbers[kMaxRunLength];
      numbersOf(run, numbers);
      compute(generator, numbers, run.count, runValues);
      return true;
    }

    /// The numbers of the run's elements: along a row of one channel they
    /// step by the pixel weight, which a vector computes at once.
    [[gnu::always_inline]] void numbersOf(ElementRun const& run, std::uint32_t* numbers) const {
      if (run.channels == 1) {
        std::uint32_t const first = numberAt(run.first);
        for (int i = 0; i < run.count; ++i) numbers[i] = first + static_cast<std::uint32_t>(i) * weights[0];
        return;
      }
      ElementPosition p = run.first;
      for (int i = 0; i < run.count; ++i) {
        numbers[i] = numberAt(p);
        p.advance(run.channels);
      }
    }
  };
  static int cacheEntries(Node const&) { return std::numeric_limits<int>::max(); }

  static Prepared prepare(Node const& node) {
    auto const& w = node.indexWeights();
    Prepared prepared{{node.hashedSeed(), node.noiseType(), static_cast<float>(node.paramA().value()),
                       static_cast<float>(node.paramB().value())},
                      {static_cast<std::uint32_t>(w[0]), static_cast<std::uint32_t>(w[1]),
                       static_cast<std::uint32_t>(w[2]), static_cast<std::uint32_t>(w[3])},
                      {}};
    prepared.range = BoundedNoise::range(prepared.generator);
    prepared.errorModel =
        prepared.range.bounded() ? BoundedNoise::errorModel(prepared.generator) : ErrorModel::unknown();
    return prepared;
  }

  static bool covers(Node const&, Coverage const&) { return true; }
};

}  // namespace Valdoran::ImageMath::internal
