#pragma once

#include "imagemath/evaluation/BinaryOpEvaluation.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/ChannelReductionTpl.h"

namespace Valdoran::ImageMath::internal {

/// Folds the operand's channels of the current pixel with `Op`, channel 0
/// first, in double. The count is the one the node took when it was built.
template <typename Op, typename Operand>
struct NodeEvaluation<ChannelReductionTpl<Op, Operand>> {
  using Node = ChannelReductionTpl<Op, Operand>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.operand(), context);
    return ChannelReductionTpl<Op, std::decay_t<decltype(operand)>>(operand, node.op());
  }

  static double value(Node const& node, ElementPosition const& p) {
    int const n = node.channels();
    if (n < 1) return 0.0;
    double sum = static_cast<double>(elementValue(node.operand(), p.atChannel(0, n)));
    for (int k = 1; k < n; ++k)
      sum = BinaryOpValue<Op>::apply(sum, static_cast<double>(elementValue(node.operand(), p.atChannel(k, n))));
    return sum;
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.operand(), need.withChannels(node.channels()));
  }
};

}  // namespace Valdoran::ImageMath::internal
