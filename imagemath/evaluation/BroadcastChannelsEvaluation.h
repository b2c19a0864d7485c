#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/evaluation/ThreadEntry.h"
#include "imagemath/nodes/BroadcastChannelsTpl.h"

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// Every output channel is channel 0 of the operand at the same pixel, read
/// once per pixel through the calling thread's cache entry.
template <typename Operand>
struct NodeEvaluation<BroadcastChannelsTpl<Operand>> {
  using Node = BroadcastChannelsTpl<Operand>;

  /// A fresh node (fresh cache) over the converted leaf with as many channels.
  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.Node::operand(), context);
    return BroadcastChannelsTpl<std::decay_t<decltype(operand)>>(operand,
                                                                 static_cast<int>(node.channelIndices().size()));
  }

  struct Prepared {
    decltype(internal::prepare(std::declval<Operand const&>())) operand;
    int operandChannels;
    std::vector<BroadcastCacheEntry>* cache;
    double valueAt(ElementPosition const& p) const {
      std::int64_t const key = p.index - p.c;
      BroadcastCacheEntry& entry = threadEntry(*cache);
      if (entry.key != key) {
        entry.key = key;
        entry.value = static_cast<double>(operand.valueAt(p.atChannel(0, operandChannels)));
      }
      return entry.value;
    }
  };
  static int cacheEntries(Node const& node) {
    return std::min(static_cast<int>(node.cache().size()), internal::cacheEntries(node.Node::operand()));
  }

  static Prepared prepare(Node const& node) {
    return {internal::prepare(node.Node::operand()), node.Node::operand().image().descriptor().channels(),
            &node.cache()};
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.Node::operand(), need.withChannels(1));
  }
};

}  // namespace Valdoran::ImageMath::internal
