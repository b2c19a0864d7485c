/*
 * Evaluates a select node. Conversion rebuilds the node with each operand converted to T, and
 * preparation wraps each prepared operand in a RunOperand. The cache entry count is the minimum
 * over the three operands, and coverage is their conjunction. Element reads test the condition and
 * then read only the chosen operand. Run reads exist only when both operands are pure: both are
 * computed for every element, and the condition picks between them.
 */
#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/SelectTpl.h"

#include <type_traits>

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// The lhs value where the condition holds, else the rhs value; element by
/// element only the chosen operand is evaluated.
template <typename Cond, typename Lhs, typename Rhs>
struct NodeEvaluation<SelectTpl<Cond, Lhs, Rhs>> {
  using Node = SelectTpl<Cond, Lhs, Rhs>;

  template <typename T>
  static auto convert(Node const& node, ConversionContext const& context) {
    auto const rhs = convertNode<T>(node.Node::rhs(), context);
    auto const lhs = convertNode<T>(node.Node::lhs(), context);
    auto const condition = convertNode<T>(node.Node::condition(), context);
    return SelectTpl<std::decay_t<decltype(condition)>, std::decay_t<decltype(lhs)>, std::decay_t<decltype(rhs)>>(
        condition, lhs, rhs);
  }

  /// Over a run, when both operands are pure (`IsPure`), both are computed
  /// for every element and the condition picks; the values are those of the
  /// element-by-element choice.
  struct Prepared {
    using ConditionPrepared = decltype(internal::prepare(std::declval<Cond const&>()));
    using LhsPrepared = decltype(internal::prepare(std::declval<Lhs const&>()));
    using RhsPrepared = decltype(internal::prepare(std::declval<Rhs const&>()));
    static constexpr bool pureOperands = IsPure<LhsPrepared>::value && IsPure<RhsPrepared>::value;
    static constexpr bool pure = pureOperands && IsPure<ConditionPrepared>::value;
    RunOperand<ConditionPrepared> condition;
    RunOperand<LhsPrepared> lhs;
    RunOperand<RhsPrepared> rhs;

    // The result is the common type of the two operands' values, so an int lhs with a double rhs
    // yields double whichever one is chosen.
    auto valueAt(ElementPosition const& p) const {
      using C = std::common_type_t<decltype(lhs.valueAt(p)), decltype(rhs.valueAt(p))>;
      if (condition.valueAt(p)) return static_cast<C>(lhs.valueAt(p));
      return static_cast<C>(rhs.valueAt(p));
    }
    // Available only when both operands are pure, since the run form reads both of them at every
    // index; otherwise only valueAt exists.
    template <bool Fused = pureOperands, std::enable_if_t<Fused, int> = 0>
    void beginRun(ElementRun const& run) {
      condition.begin(run);
      lhs.begin(run);
      rhs.begin(run);
    }
    template <bool Fused = pureOperands, std::enable_if_t<Fused, int> = 0>
    auto runValue(int i) const {
      using C = std::common_type_t<ValueOf<LhsPrepared>, ValueOf<RhsPrepared>>;
      // Both values are read before the choice, so picking one needs no branch on which operand to
      // read; the unchosen value is simply discarded.
      C const chosen = static_cast<C>(lhs.value(i));
      C const other = static_cast<C>(rhs.value(i));
      return condition.value(i) ? chosen : other;
    }
  };
  // A select can use no more cache entries than its most limited operand allows.
  static int cacheEntries(Node const& node) {
    return std::min({internal::cacheEntries(node.Node::condition()), internal::cacheEntries(node.Node::lhs()),
                     internal::cacheEntries(node.Node::rhs())});
  }

  static Prepared prepare(Node const& node) {
    return {{internal::prepare(node.Node::condition()), {}},
            {internal::prepare(node.Node::lhs()), {}},
            {internal::prepare(node.Node::rhs()), {}}};
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.Node::condition(), need) && internal::covers(node.Node::lhs(), need) &&
           internal::covers(node.Node::rhs(), need);
  }
};

}  // namespace Valdoran::ImageMath::internal
