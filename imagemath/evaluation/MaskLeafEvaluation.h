#pragma once

#include "imagemath/evaluation/ArrayEvaluation.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/evaluation/ThreadEntry.h"
#include "imagemath/nodes/MaskLeaf.h"

#include <cstdint>
#include <type_traits>

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// The mask's verdict on the destination pixel (x, y, z), given the first
/// four channel values of that pixel in the leaf's image. The values come
/// through the stash: the calling thread's record holds the channels of the
/// pixel it read last, so a pixel is read once however many channels ask.
template <typename Leaf>
struct NodeEvaluation<MaskLeaf<Leaf>> {
  using Node = MaskLeaf<Leaf>;

  /// A new mask leaf (fresh records) over the converted leaf, sharing the mask.
  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const leaf = convertNode<T>(node.Node::operand(), context);
    return MaskLeaf<std::decay_t<decltype(leaf)>>(leaf, node.Node::mask());
  }

  struct Prepared {
    Mask const* mask;
    decltype(internal::prepare(std::declval<Leaf const&>())) leaf;
    int width;
    int height;
    int channels;
    int numChannels;
    std::uint64_t expensiveChannels;
    std::uint64_t cheapChannels;
    std::vector<StashEntry<double>>* records;

    std::uint8_t valueAt(ElementPosition const& p) const {
      std::int64_t const first = ((static_cast<std::int64_t>(height) * p.z + p.y) * width + p.x) * channels;
      auto& record = threadEntry(*records);
      double values[4] = {0.0, 0.0, 0.0, 0.0};
      int const gathered = std::min(numChannels, 4);
      for (int k = 0; k < numChannels; ++k) {
        std::uint64_t const key = static_cast<std::uint64_t>(first + k) / cheapChannels;
        if (record.key != key) {
          record.key = key;
          for (std::uint64_t j = 0; j < expensiveChannels; ++j)
            record.values[j] = leaf.element(static_cast<std::int64_t>(key * expensiveChannels + j));
        }
        if (k < gathered) values[k] = record.values[k];
      }
      float channelValues[4];
      Node::gatherMaskChannels(values, gathered, channelValues);
      return mask->maskValue(p.x, p.y, p.z, channelValues);
    }
  };

  static int cacheEntries(Node const& node) {
    return static_cast<int>(node.stash().cheapExpression().entries()->size());
  }

  static Prepared prepare(Node const& node) {
    auto const& stash = node.stash();
    ImageDescriptor const& d = node.leafDescriptor();
    return {node.Node::mask().get(),
            internal::prepare(stash.expensiveExpression()),
            d.width(),
            d.height(),
            d.channels(),
            node.numChannels(),
            static_cast<std::uint64_t>(stash.expensiveChannels()),
            static_cast<std::uint64_t>(stash.cheapChannels()),
            stash.cheapExpression().entries()};
  }

  /// The leaf's image must hold the destination's extent, and the leaf a
  /// mask (and, for a view, elements to read).
  static bool covers(Node const& node, Coverage const& need) {
    ImageDescriptor const& d = node.leafDescriptor();
    auto const& leaf = node.stash().expensiveExpression();
    ImageDescriptor const image = leaf.image().descriptor();
    bool hasElements = true;
    if constexpr (!std::decay_t<decltype(leaf)>::isTypeErasedLeaf) hasElements = leaf.dataPointer() != nullptr;
    return node.Node::mask() && hasElements && d.width() >= need.width && d.height() >= need.height &&
           d.slices() >= need.slices && image.elementCount() >= d.elementCount();
  }
};

}  // namespace Valdoran::ImageMath::internal
