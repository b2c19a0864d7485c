#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/SelectTpl.h"

#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// The lhs value where the condition holds, else the rhs value; only the
/// chosen operand is evaluated.
template <typename Cond, typename Lhs, typename Rhs>
struct NodeEvaluation<SelectTpl<Cond, Lhs, Rhs>> {
  using Node = SelectTpl<Cond, Lhs, Rhs>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const rhs = convertNode<T>(node.rhs(), context);
    auto const lhs = convertNode<T>(node.lhs(), context);
    auto const condition = convertNode<T>(node.condition(), context);
    return SelectTpl<std::decay_t<decltype(condition)>, std::decay_t<decltype(lhs)>, std::decay_t<decltype(rhs)>>(
        condition, lhs, rhs);
  }

  static auto value(Node const& node, ElementPosition const& p) {
    using L = decltype(elementValue(node.lhs(), p));
    using R = decltype(elementValue(node.rhs(), p));
    using C = std::common_type_t<L, R>;
    if (elementValue(node.condition(), p)) return static_cast<C>(elementValue(node.lhs(), p));
    return static_cast<C>(elementValue(node.rhs(), p));
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.condition(), need) && internal::covers(node.lhs(), need) &&
           internal::covers(node.rhs(), need);
  }
};

}  // namespace Valdoran::ImageMath::internal
