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

  struct Prepared {
    using OperandPrepared = decltype(internal::prepare(std::declval<Operand const&>()));
    static constexpr bool pure = IsPure<OperandPrepared>::value;
    RunOperand<OperandPrepared> operand;
    auto valueAt(ElementPosition const& p) const { return operand.valueAt(p); }
    void beginRun(ElementRun const& run) { operand.begin(run); }
    auto runValue(int i) const { return operand.value(i); }
  };
  static int cacheEntries(Node const& node) { return internal::cacheEntries(node.Node::operand()); }
  static Prepared prepare(Node const& node) { return {{internal::prepare(node.Node::operand()), {}}}; }

  static bool covers(Node const& node, Coverage const& need) { return internal::covers(node.Node::operand(), need); }
};

}  // namespace Valdoran::ImageMath::internal
