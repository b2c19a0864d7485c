#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/evaluation/ThreadEntry.h"
#include "imagemath/nodes/BroadcastChannelsTpl.h"

namespace Valdoran::ImageMath::internal {

/// Every output channel is channel 0 of the operand at the same pixel, read
/// once per pixel through the calling thread's cache entry.
template <typename Operand>
struct NodeEvaluation<BroadcastChannelsTpl<Operand>> {
  using Node = BroadcastChannelsTpl<Operand>;

  /// A fresh node (fresh cache) over the converted leaf with as many channels.
  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.operand(), context);
    return BroadcastChannelsTpl<std::decay_t<decltype(operand)>>(operand,
                                                                 static_cast<int>(node.channelIndices().size()));
  }

  static double value(Node const& node, ElementPosition const& p) {
    std::int64_t const key = p.index - p.c;
    BroadcastCacheEntry& entry = threadEntry(node.cache());
    if (entry.key != key) {
      entry.key = key;
      int const channels = node.operand().image().descriptor().channels();
      entry.value = static_cast<double>(elementValue(node.operand(), p.atChannel(0, channels)));
    }
    return entry.value;
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.operand(), need.withChannels(1));
  }
};

}  // namespace Valdoran::ImageMath::internal
