#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/UnaryOpTpl.h"

#include <cmath>

namespace Valdoran::ImageMath::internal {

/// The CPU operation of a one-operand functor, in double.
template <typename Op>
struct UnaryOpValue;

template <>
struct UnaryOpValue<ImgOps::abs> {
  /// -0 and NaN pass unchanged (neither is below zero).
  static double apply(double v) { return v < 0 ? -v : v; }
};
template <>
struct UnaryOpValue<ImgOps::log> {
  static double apply(double v) { return std::log(v); }
};
template <>
struct UnaryOpValue<ImgOps::sqrt> {
  static double apply(double v) { return std::sqrt(v); }
};
template <>
struct UnaryOpValue<ImgOps::pow2> {
  static double apply(double v) { return v * v; }
};

template <typename Op, typename Operand>
struct NodeEvaluation<UnaryOpTpl<Op, Operand>> {
  using Node = UnaryOpTpl<Op, Operand>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const operand = convertNode<T>(node.operand(), context);
    return UnaryOpTpl<Op, std::decay_t<decltype(operand)>>(operand, node.op());
  }

  static double value(Node const& node, ElementPosition const& p) {
    return UnaryOpValue<Op>::apply(static_cast<double>(elementValue(node.operand(), p)));
  }

  static bool covers(Node const& node, Coverage const& need) { return internal::covers(node.operand(), need); }
};

}  // namespace Valdoran::ImageMath::internal
