/*
 * Evaluates a channel reduction: convert rebuilds the node over the converted operand with the
 * same op, prepare keeps the operand's prepared form and the node's channel count, and valueAt
 * folds that pixel's channels in double.
 */
#pragma once

#include "imagemath/evaluation/BinaryOpEvaluation.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/ChannelReductionTpl.h"

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// Folds the operand's channels of the current pixel with `Op`, channel 0
/// first, in double. The count is the one the node took when it was built.
template <typename Op, typename Operand>
struct NodeEvaluation<ChannelReductionTpl<Op, Operand>> {
  using Node = ChannelReductionTpl<Op, Operand>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.Node::operand(), context);
    return ChannelReductionTpl<Op, std::decay_t<decltype(operand)>>(operand, node.op());
  }

  struct Prepared {
    decltype(internal::prepare(std::declval<Operand const&>())) operand;
    int channels;
    double valueAt(ElementPosition const& p) const {
      // With no channels there is no first value to fold from, so zero is returned without reading
      // the operand.
      if (channels < 1) return 0.0;
      // atChannel indexes pixel * channels + k, so pixel 5 of a 3-channel operand reads 15, 16,
      // 17, whatever the destination's channel.
      double sum = static_cast<double>(operand.valueAt(p.atChannel(0, channels)));
      for (int k = 1; k < channels; ++k)
        sum = BinaryOpValue<Op>::apply(sum, static_cast<double>(operand.valueAt(p.atChannel(k, channels))));
      return sum;
    }
  };
  static int cacheEntries(Node const& node) { return internal::cacheEntries(node.Node::operand()); }
  static Prepared prepare(Node const& node) { return {internal::prepare(node.Node::operand()), node.channels()}; }

  static bool covers(Node const& node, Coverage const& need) {
    // The operand must hold every reduced channel, not just the destination's count.
    return internal::covers(node.Node::operand(), need.withChannels(node.channels()));
  }
};

}  // namespace Valdoran::ImageMath::internal
