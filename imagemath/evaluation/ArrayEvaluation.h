#pragma once

#include "imagemath/evaluation/ElementStore.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/Array.h"

#include <algorithm>
#include <type_traits>

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// Image leaves. A type-erased leaf converts to a view of its image's memory
/// (declared destinations keep their own element type); a view reads by pixel
/// and channel, or at the output coordinates through its coordinate mapping.
template <typename ImageType, typename E, bool CoordinateRead>
struct NodeEvaluation<Array<ImageType, E, CoordinateRead>> {
  using Leaf = Array<ImageType, E, CoordinateRead>;

  template <typename T>
  static auto convert(Leaf const& leaf, ConversionContext const& context) {
    if constexpr (Leaf::isTypeErasedLeaf) {
      using X = std::conditional_t<std::is_void_v<E>, T, E>;
      using View = std::conditional_t<std::is_const_v<ImageType>, TypedImage<X> const, TypedImage<X>>;
      Array<View, X, CoordinateRead> typed(context.template view<X>(leaf.image()), leaf.raw(), leaf.magFilter(),
                                           leaf.wrap(), leaf.borderColor());
      typed.setDeviceStrategy(leaf.deviceStrategy());
      if constexpr (CoordinateRead) typed.setMapping(leaf.mapping());
      return typed;
    } else {
      return leaf;
    }
  }

  /// A view's reading: its elements, channels and value mapping (and, read at
  /// output coordinates, its extent, mapping and wrap mode).
  struct Prepared {
    static constexpr bool pure = true;
    typename Leaf::Element const* data;
    int channels;
    /// Stored elements are the values: raw, or scale 1 and shift 0.
    bool stored;
    double scale;
    double shift;
    int width;
    int height;
    int slices;
    CoordinateMapping mapping;
    bool border;
    float borderColor[4];
    double runValues[kMaxRunLength];

    double valueAt(ElementPosition const& p) const {
      if constexpr (!CoordinateRead) {
        return read(data[p.pixel * channels + p.c]);
      } else {
        int const q[3] = {p.x + mapping.offset[0], p.y + mapping.offset[1], p.z + mapping.offset[2]};
        int x = q[mapping.inverseAxisOrder[0]];
        int y = q[mapping.inverseAxisOrder[1]];
        int z = q[mapping.inverseAxisOrder[2]];
        if (border && (x < 0 || y < 0 || z < 0 || x >= width || y >= height || z >= slices))
          return static_cast<double>(borderColor[p.c]);
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        z = std::clamp(z, 0, slices - 1);
        return read(data[((static_cast<std::int64_t>(z) * height + y) * width + x) * channels + p.c]);
      }
    }

    /// The run's values: a linear view with the destination's channels
    /// reads the run's elements side by side; other views read element by
    /// element.
    void beginRun(ElementRun const& run) {
      if (CoordinateRead || channels != run.channels) {
        valuesOneByOne(*this, run, runValues);
        return;
      }
      typename Leaf::Element const* const first = data + run.first.index;
      if (stored) {
        for (int i = 0; i < run.count; ++i) runValues[i] = elementToDouble(first[i]);
      } else {
        for (int i = 0; i < run.count; ++i) runValues[i] = elementToDouble(first[i]) / scale - shift;
      }
    }
    double runValue(int i) const { return runValues[i]; }

    /// Bounded values of a linear view whose elements are its values, with
    /// the destination's channels (others are read exactly: a branch on the
    /// mapping inside the loop would keep it from vectorising).
    static constexpr bool bounded = !CoordinateRead && HasApproximation<typename Leaf::ElementType>::value;
    typename Leaf::Element const* boundedFirst = nullptr;
    bool beginBounded(ElementRun const& run) {
      if (!stored || channels != run.channels) return false;
      boundedFirst = data + run.first.index;
      return true;
    }
    BoundedValue boundedValue(int i) const { return BoundedValue::of(boundedFirst[i]); }
    /// As an operand of a chain with one bound (ErrorModel).
    static constexpr bool modelled = bounded;
    static constexpr bool kExactValues = HeldExactlyByFloat<typename Leaf::ElementType>::value;
    static ErrorModel elementModel() {
      if constexpr (bounded)
        return ErrorModel::ofElements<typename Leaf::ElementType>();
      else
        return ErrorModel::unknown();
    }
    ErrorModel errorModel = elementModel();
    float modelledValue(int i) const { return static_cast<float>(boundedFirst[i]); }

    /// Element `index` of the view, as a value.
    double element(std::int64_t index) const { return read(data[index]); }

    double read(typename Leaf::ElementType element) const {
      double const v = elementToDouble(element);
      return stored ? v : v / scale - shift;
    }
  };

  static int cacheEntries(Leaf const&) { return std::numeric_limits<int>::max(); }

  static Prepared prepare(Leaf const& leaf) {
    static_assert(!Leaf::isTypeErasedLeaf, "only views are evaluated on the CPU");
    ImageDescriptor const& d = leaf.image().descriptor();
    Prepared prepared{leaf.dataPointer(), d.channels(), leaf.raw() || (d.scale() == 1.0 && d.shift() == 0.0),
                      d.scale(), d.shift(), d.width(), d.height(), d.slices(), CoordinateMapping(),
                      leaf.wrap() == Wrap::ClampToBorder, {}, {}};
    if constexpr (CoordinateRead) prepared.mapping = leaf.mapping();
    for (int k = 0; k < 4; ++k) prepared.borderColor[k] = leaf.borderColor()[k];
    return prepared;
  }

  /// A linear leaf reads the destination pixel's own linear index, so it
  /// must have the destination's layout (a larger image of another shape
  /// would be read at other pixels); a leaf read at output coordinates needs
  /// at least one pixel. Both need the channels asked for (a border colour
  /// has four). A type-erased leaf is judged by its image's current
  /// descriptor, before either evaluation path runs (both refuse alike); a
  /// view must also have elements to read.
  static bool covers(Leaf const& leaf, Coverage const& need) {
    ImageDescriptor const d = leaf.image().descriptor();
    if constexpr (!Leaf::isTypeErasedLeaf) {
      if (!leaf.dataPointer()) return false;
    }
    if (need.channels > d.channels()) return false;
    if constexpr (CoordinateRead) {
      std::int64_t const pixels = static_cast<std::int64_t>(d.width()) * d.height() * d.slices();
      bool const border = leaf.wrap() == Wrap::ClampToBorder;
      return pixels > 0 && (!border || need.channels <= 4);
    } else {
      return need.hasLayout(d.width(), d.height(), d.slices());
    }
  }
};

}  // namespace Valdoran::ImageMath::internal
