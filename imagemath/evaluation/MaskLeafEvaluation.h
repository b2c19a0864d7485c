#pragma once

#include "imagemath/evaluation/ArrayEvaluation.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/evaluation/ThreadEntry.h"
#include "imagemath/nodes/MaskLeaf.h"

#include <cstdint>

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
    auto const leaf = convertNode<T>(node.operand(), context);
    return MaskLeaf<std::decay_t<decltype(leaf)>>(leaf, node.mask());
  }

  static std::uint8_t value(Node const& node, ElementPosition const& p) {
    auto const& stash = node.stash();
    auto const& leaf = stash.expensiveExpression();
    ImageDescriptor const& d = node.leafDescriptor();
    auto const expensiveChannels = static_cast<std::uint64_t>(stash.expensiveChannels());
    auto const cheapChannels = static_cast<std::uint64_t>(stash.cheapChannels());
    std::int64_t const first = ((static_cast<std::int64_t>(d.height()) * p.z + p.y) * d.width() + p.x) * d.channels();
    auto& records = *stash.cheapExpression().entries();
    auto& record = threadEntry(records);
    double values[4] = {0.0, 0.0, 0.0, 0.0};
    int const gathered = std::min(node.numChannels(), 4);
    for (int k = 0; k < node.numChannels(); ++k) {
      std::uint64_t const key = static_cast<std::uint64_t>(first + k) / cheapChannels;
      if (record.key != key) {
        record.key = key;
        ImageDescriptor const& image = leaf.image().descriptor();
        for (std::uint64_t j = 0; j < expensiveChannels; ++j)
          record.values[j] = readElement(leaf.dataPointer()[key * expensiveChannels + j], leaf.raw(), image.scale(),
                                         image.shift());
      }
      if (k < gathered) values[k] = record.values[k];
    }
    float channels[4];
    Node::gatherMaskChannels(values, gathered, channels);
    return node.mask()->maskValue(p.x, p.y, p.z, channels);
  }

  /// The leaf's image must hold the destination's extent, and the leaf a mask.
  static bool covers(Node const& node, Coverage const& need) {
    ImageDescriptor const& d = node.leafDescriptor();
    ImageDescriptor const& image = node.stash().expensiveExpression().image().descriptor();
    return node.mask() && node.stash().expensiveExpression().dataPointer() && d.width() >= need.width &&
           d.height() >= need.height && d.slices() >= need.slices && image.elementCount() >= d.elementCount();
  }
};

}  // namespace Valdoran::ImageMath::internal
