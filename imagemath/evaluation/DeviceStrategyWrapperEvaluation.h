#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/DeviceStrategyWrapperTpl.h"

namespace Valdoran::ImageMath::internal {

/// Transparent on the CPU: the operand's values; the converted wrapper keeps
/// the stored strategy.
template <typename Operand>
struct NodeEvaluation<DeviceStrategyWrapperTpl<Operand>> {
  using Node = DeviceStrategyWrapperTpl<Operand>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.operand(), context);
    return DeviceStrategyWrapperTpl<std::decay_t<decltype(operand)>>(operand, node.storedStrategy());
  }

  static auto value(Node const& node, ElementPosition const& p) { return elementValue(node.operand(), p); }

  static bool covers(Node const& node, Coverage const& need) { return internal::covers(node.operand(), need); }
};

}  // namespace Valdoran::ImageMath::internal
