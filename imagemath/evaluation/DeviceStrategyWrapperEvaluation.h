#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/DeviceStrategyWrapperTpl.h"

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// Transparent on the CPU: the operand's values; the converted wrapper keeps
/// the stored strategy.
template <typename Operand>
struct NodeEvaluation<DeviceStrategyWrapperTpl<Operand>> {
  using Node = DeviceStrategyWrapperTpl<Operand>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.Node::operand(), context);
    return DeviceStrategyWrapperTpl<std::decay_t<decltype(operand)>>(operand, node.storedStrategy());
  }

  /// Its operand's prepared node itself: what the operand offers the loop
  /// (runs, bounded or close values) stays in sight of it.
  static int cacheEntries(Node const& node) { return internal::cacheEntries(node.Node::operand()); }
  static auto prepare(Node const& node) { return internal::prepare(node.Node::operand()); }

  static bool covers(Node const& node, Coverage const& need) { return internal::covers(node.Node::operand(), need); }
};

}  // namespace Valdoran::ImageMath::internal
