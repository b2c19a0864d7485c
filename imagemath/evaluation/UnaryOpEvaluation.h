#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/UnaryOpTpl.h"

#include <cmath>

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// The CPU operation of a one-operand functor, in double.
template <typename Op>
struct UnaryOpValue;

template <>
struct UnaryOpValue<ImgOps::abs> {
  /// -v below zero, else v: -0 and NaN pass unchanged (neither is below
  /// zero). Written as a maximum of v and -v, which keeps v when the two
  /// compare equal or unordered and needs no branch on the sign.
  static double apply(double v) {
    double const negated = -v;
    return v < negated ? negated : v;
  }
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
    auto const operand = convertNode<T>(node.Node::operand(), context);
    return UnaryOpTpl<Op, std::decay_t<decltype(operand)>>(operand, node.op());
  }

  struct Prepared {
    decltype(internal::prepare(std::declval<Operand const&>())) operand;
    double valueAt(ElementPosition const& p) const {
      return UnaryOpValue<Op>::apply(static_cast<double>(operand.valueAt(p)));
    }
    void valuesAt(ElementRun const& run, double* out) const {
      ValueOf<decltype(operand)> values[kMaxRunLength];
      internal::valuesAt(operand, run, values);
      for (int i = 0; i < run.count; ++i) out[i] = UnaryOpValue<Op>::apply(static_cast<double>(values[i]));
    }
  };
  static int cacheEntries(Node const& node) { return internal::cacheEntries(node.Node::operand()); }
  static Prepared prepare(Node const& node) { return {internal::prepare(node.Node::operand())}; }

  static bool covers(Node const& node, Coverage const& need) { return internal::covers(node.Node::operand(), need); }
};

}  // namespace Valdoran::ImageMath::internal
