#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/evaluation/RunLogarithm.h"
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
  static constexpr bool vectorises = true;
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
  /// Computed over the whole run before the parent's loop, by a loop of its
  /// own that gives std::log's values.
  static constexpr bool vectorises = false;
  static double apply(double v) { return std::log(v); }
  static void applyRun(double* values, int count) {
    double scratch[kMaxRunLength];
    RunLogarithm::apply(values, scratch, count);
  }
};
template <>
struct UnaryOpValue<ImgOps::sqrt> {
  static constexpr bool vectorises = true;
  static double apply(double v) { return std::sqrt(v); }
};
template <>
struct UnaryOpValue<ImgOps::pow2> {
  static constexpr bool vectorises = true;
  static double apply(double v) { return v * v; }
};

/// The bounded float operation of a one-operand functor (BoundedValue), for
/// those that have one; and the same over an operand with one bound for all
/// elements (ErrorModel): the result's bound, the least operand it covers
/// (`floor`), and the float operation, NaN below that floor.
template <typename Op>
struct UnaryOpBound {
  static constexpr bool defined = false;
  static constexpr bool kBoundsMagnitude = false;
};
template <>
struct UnaryOpBound<ImgOps::abs> {
  static constexpr bool defined = true;
  static BoundedValue apply(BoundedValue v) { return boundedAbsolute(v); }
  static ErrorModel model(ErrorModel operand) { return operand; }
  /// Exact of exact operands; never infinite unless the operand may be,
  /// and within the magnitudes of the operand's range.
  static constexpr bool kKeepsExactValues = true;
  static constexpr bool kNeverInfinite = false;
  static constexpr bool kBoundsMagnitude = false;
  static ValueRange range(ValueRange operand) {
    if (operand.least >= 0.0f) return operand;
    if (operand.greatest <= 0.0f) return {-operand.greatest, -operand.least};
    return {0.0f, operand.magnitude()};
  }
  static float floor(ErrorModel) { return 0.0f; }
  static float modelled(float v, float) { return std::fabs(v); }
};
template <>
struct UnaryOpBound<ImgOps::log> {
  static constexpr bool defined = true;
  static BoundedValue apply(BoundedValue v) { return boundedLogarithm(v); }
  static ErrorModel model(ErrorModel operand) { return operand.logarithm(); }
  static constexpr bool kKeepsExactValues = false;
  static constexpr bool kNeverInfinite = true;
  /// Below 89 in magnitude whatever the operand: the logarithms of the
  /// floats it covers (the normal range) lie between -87.4 and 88.8.
  static constexpr bool kBoundsMagnitude = true;
  static ValueRange range(ValueRange) { return {-89.0f, 89.0f}; }
  static float floor(ErrorModel operand) { return operand.logarithmFloor(); }
  static float modelled(float v, float floor) {
    bool const covered = v >= floor && v <= std::numeric_limits<float>::max();
    return covered ? FloatLogarithm::apply(v) : std::numeric_limits<float>::quiet_NaN();
  }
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
    using OperandPrepared = decltype(internal::prepare(std::declval<Operand const&>()));
    static constexpr bool pure = IsPure<OperandPrepared>::value;
    RunOperand<OperandPrepared> operand;
    /// The run's values of an operation that does not vectorise.
    double values[UnaryOpValue<Op>::vectorises ? 1 : kMaxRunLength];

    double valueAt(ElementPosition const& p) const {
      return UnaryOpValue<Op>::apply(static_cast<double>(operand.valueAt(p)));
    }
    void beginRun(ElementRun const& run) {
      operand.begin(run);
      if constexpr (!UnaryOpValue<Op>::vectorises) {
        for (int i = 0; i < run.count; ++i) values[i] = static_cast<double>(operand.value(i));
        UnaryOpValue<Op>::applyRun(values, run.count);
      }
    }
    double runValue(int i) const {
      if constexpr (UnaryOpValue<Op>::vectorises)
        return UnaryOpValue<Op>::apply(static_cast<double>(operand.value(i)));
      else
        return values[i];
    }

    static constexpr bool bounded = IsBounded<OperandPrepared>::value && UnaryOpBound<Op>::defined;
    bool beginBounded(ElementRun const& run) {
      return operand.node.beginBounded(run) & (!modelled || errorModel.known());
    }
    BoundedValue boundedValue(int i) const {
      if constexpr (modelled)
        return errorModel.bounded(modelledValue(i));
      else
        return UnaryOpBound<Op>::apply(operand.node.boundedValue(i));
    }

    static constexpr bool modelled = bounded && IsModelled<OperandPrepared>::value;
    static constexpr bool kExactValues = modelled && UnaryOpBound<Op>::kKeepsExactValues &&
                                         HasExactValues<OperandPrepared>::value;
    static constexpr bool kNeverInfinite =
        modelled && (UnaryOpBound<Op>::kNeverInfinite || IsNeverInfinite<OperandPrepared>::value);
    static constexpr bool kBoundedMagnitude =
        modelled && (UnaryOpBound<Op>::kBoundsMagnitude || HasBoundedMagnitude<OperandPrepared>::value);
    ErrorModel errorModel = ErrorModel::unknown();
    float floor = 0.0f;
    ValueRange range{};
    float modelledValue(int i) const { return UnaryOpBound<Op>::modelled(operand.node.modelledValue(i), floor); }
  };
  static int cacheEntries(Node const& node) { return internal::cacheEntries(node.Node::operand()); }
  static Prepared prepare(Node const& node) {
    Prepared prepared{{internal::prepare(node.Node::operand()), {}}, {}};
    if constexpr (Prepared::modelled) {
      prepared.errorModel = UnaryOpBound<Op>::model(prepared.operand.node.errorModel);
      prepared.floor = UnaryOpBound<Op>::floor(prepared.operand.node.errorModel);
    }
    if constexpr (Prepared::kBoundedMagnitude)
      prepared.range = UnaryOpBound<Op>::range(rangeOf(prepared.operand.node));
    return prepared;
  }

  static bool covers(Node const& node, Coverage const& need) { return internal::covers(node.Node::operand(), need); }
};

}  // namespace Valdoran::ImageMath::internal
