#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/BinaryOpTpl.h"

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// The CPU operation of a two-operand functor on its operands' values, in
/// their common type (the usual arithmetic conversions).
template <typename Op>
struct BinaryOpValue;

template <>
struct BinaryOpValue<ImgOps::add> {
  template <typename L, typename R>
  static auto apply(L l, R r) { return l + r; }
};
template <>
struct BinaryOpValue<ImgOps::mult> {
  template <typename L, typename R>
  static auto apply(L l, R r) { return l * r; }
};
template <>
struct BinaryOpValue<ImgOps::divide> {
  template <typename L, typename R>
  static auto apply(L l, R r) { return l / r; }
};
/// A NaN on the left stays, a NaN on the right is ignored.
template <>
struct BinaryOpValue<ImgOps::min> {
  template <typename L, typename R>
  static auto apply(L l, R r) {
    using C = decltype(l + r);
    return static_cast<C>(r) < static_cast<C>(l) ? static_cast<C>(r) : static_cast<C>(l);
  }
};
template <>
struct BinaryOpValue<ImgOps::max> {
  template <typename L, typename R>
  static auto apply(L l, R r) {
    using C = decltype(l + r);
    return static_cast<C>(l) < static_cast<C>(r) ? static_cast<C>(r) : static_cast<C>(l);
  }
};
template <>
struct BinaryOpValue<ImgOps::greater> {
  template <typename L, typename R>
  static bool apply(L l, R r) {
    return l > r;
  }
};

template <typename Op, typename Lhs, typename Rhs>
struct NodeEvaluation<BinaryOpTpl<Op, Lhs, Rhs>> {
  using Node = BinaryOpTpl<Op, Lhs, Rhs>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const rhs = convertNode<T>(node.Node::rhs(), context);
    auto const lhs = convertNode<T>(node.Node::lhs(), context);
    return BinaryOpTpl<Op, std::decay_t<decltype(lhs)>, std::decay_t<decltype(rhs)>>(lhs, rhs, node.op());
  }

  struct Prepared {
    using LhsPrepared = decltype(internal::prepare(std::declval<Lhs const&>()));
    using RhsPrepared = decltype(internal::prepare(std::declval<Rhs const&>()));
    static constexpr bool pure = IsPure<LhsPrepared>::value && IsPure<RhsPrepared>::value;
    RunOperand<LhsPrepared> lhs;
    RunOperand<RhsPrepared> rhs;
    auto valueAt(ElementPosition const& p) const { return BinaryOpValue<Op>::apply(lhs.valueAt(p), rhs.valueAt(p)); }
    void beginRun(ElementRun const& run) {
      lhs.begin(run);
      rhs.begin(run);
    }
    auto runValue(int i) const { return BinaryOpValue<Op>::apply(lhs.value(i), rhs.value(i)); }
  };
  static int cacheEntries(Node const& node) {
    return std::min(internal::cacheEntries(node.Node::lhs()), internal::cacheEntries(node.Node::rhs()));
  }

  static Prepared prepare(Node const& node) {
    return {{internal::prepare(node.Node::lhs()), {}}, {internal::prepare(node.Node::rhs()), {}}};
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.Node::lhs(), need) && internal::covers(node.Node::rhs(), need);
  }
};

}  // namespace Valdoran::ImageMath::internal
