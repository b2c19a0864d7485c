#pragma once

#include "imagemath/evaluation/ElementStore.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/Array.h"

#include <algorithm>
#include <type_traits>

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

  static double value(Leaf const& leaf, ElementPosition const& p) {
    static_assert(!Leaf::isTypeErasedLeaf, "only views are evaluated on the CPU");
    ImageDescriptor const& d = leaf.image().descriptor();
    if constexpr (!CoordinateRead) {
      return readElement(leaf.dataPointer()[p.pixel * d.channels() + p.c], leaf.raw(), d.scale(), d.shift());
    } else {
      auto const& m = leaf.mapping();
      int const q[3] = {p.x + m.offset[0], p.y + m.offset[1], p.z + m.offset[2]};
      int x = q[m.inverseAxisOrder[0]];
      int y = q[m.inverseAxisOrder[1]];
      int z = q[m.inverseAxisOrder[2]];
      if (leaf.wrap() == Wrap::ClampToBorder &&
          (x < 0 || y < 0 || z < 0 || x >= d.width() || y >= d.height() || z >= d.slices()))
        return static_cast<double>(leaf.borderColor()[p.c]);
      x = std::clamp(x, 0, d.width() - 1);
      y = std::clamp(y, 0, d.height() - 1);
      z = std::clamp(z, 0, d.slices() - 1);
      std::int64_t const index =
          ((static_cast<std::int64_t>(z) * d.height() + y) * d.width() + x) * d.channels() + p.c;
      return readElement(leaf.dataPointer()[index], leaf.raw(), d.scale(), d.shift());
    }
  }

  /// A linear view must hold every destination pixel, a view read at output
  /// coordinates at least one pixel; both the channels asked for (a border
  /// colour has four).
  static bool covers(Leaf const& leaf, Coverage const& need) {
    if constexpr (Leaf::isTypeErasedLeaf) {
      return false;
    } else {
      ImageDescriptor const& d = leaf.image().descriptor();
      if (!leaf.dataPointer() || need.channels > d.channels()) return false;
      std::int64_t const pixels = static_cast<std::int64_t>(d.width()) * d.height() * d.slices();
      if constexpr (CoordinateRead) {
        bool const border = leaf.wrap() == Wrap::ClampToBorder;
        return pixels > 0 && (!border || need.channels <= 4);
      } else {
        return pixels >= need.pixels();
      }
    }
  }
};

}  // namespace Valdoran::ImageMath::internal
