#pragma once

#include "imagemath/evaluation/AffineMap.h"
#include "imagemath/evaluation/BoundedScaling.h"
#include "imagemath/evaluation/ErrorModel.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/BinaryOpTpl.h"

#include <algorithm>
#include <cmath>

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

/// The range of scale v + offset over a range of v.
inline ValueRange scaledRange(ValueRange v, double scale, double offset) {
  double const least = v.least * scale + offset;
  double const greatest = v.greatest * scale + offset;
  return scale >= 0.0 ? ValueRange::of(least, greatest) : ValueRange::of(greatest, least);
}

/// The bounded float operation of a two-operand functor (BoundedValue), for
/// those that have one; minimum and maximum choose as in double.
template <typename Op>
struct BinaryOpBound {
  static constexpr bool defined = false;
};
/// Those with a constant operand also have one bound for all elements
/// over an operand that has one (ErrorModel): `withConstant` is the float
/// operation, `model` its bound. A quotient by a constant is a product by
/// the constant's reciprocal (divisions are the slowest vector operations).
template <>
struct BinaryOpBound<ImgOps::add> {
  static constexpr bool defined = true;
  static BoundedValue apply(BoundedValue l, BoundedValue r) { return boundedSum(l, r); }
  template <bool>
  static float withConstant(float v, float c) {
    return v + c;
  }
  static ErrorModel model(ErrorModel operand, BoundedValue c) { return operand.shifted(c); }
  static ValueRange range(ValueRange operand, double c) { return ValueRange::of(operand.least + c, operand.greatest + c); }
};
template <>
struct BinaryOpBound<ImgOps::mult> {
  static constexpr bool defined = true;
  static BoundedValue apply(BoundedValue l, BoundedValue r) { return boundedProduct(l, r); }
  template <bool>
  static float withConstant(float v, float c) {
    return v * c;
  }
  static ErrorModel model(ErrorModel operand, BoundedValue c) { return operand.scaled(c); }
  static ValueRange range(ValueRange operand, double c) { return scaledRange(operand, c, 0.0); }
};
template <>
struct BinaryOpBound<ImgOps::divide> : BinaryOpBound<ImgOps::mult> {
  static BoundedValue apply(BoundedValue l, BoundedValue r) { return boundedQuotient(l, r); }
};
/// A minimum or maximum with a constant is NaN where its operand is not
/// finite (`Poison`), unless that operand's float values are exact or never
/// infinite: it could otherwise pick the constant where the bound of that
/// operand does not hold. (A NaN operand on the left stays NaN.)
template <typename Op>
struct BinaryOpSelectionBound {
  static constexpr bool defined = true;
  static BoundedValue apply(BoundedValue l, BoundedValue r) {
    return boundedSelection(l, r, [](float a, float b) { return BinaryOpValue<Op>::apply(a, b); });
  }
  template <bool Poison>
  static float withConstant(float v, float c) {
    if constexpr (Poison)
      return finiteOrNaN(BinaryOpValue<Op>::apply(v, c), v);
    else
      return BinaryOpValue<Op>::apply(v, c);
  }
  static ErrorModel model(ErrorModel operand, BoundedValue c) { return operand.selected(c); }
  static ValueRange range(ValueRange operand, double c) {
    double const least = operand.least;
    double const greatest = operand.greatest;
    return ValueRange::of(BinaryOpValue<Op>::apply(least, c), BinaryOpValue<Op>::apply(greatest, c));
  }
};
template <>
struct BinaryOpBound<ImgOps::min> : BinaryOpSelectionBound<ImgOps::min> {};
template <>
struct BinaryOpBound<ImgOps::max> : BinaryOpSelectionBound<ImgOps::max> {};

/// Whether a prepared node is a sum or product with a constant over an
/// operand with one bound (`static constexpr bool kAffineStep`): its
/// members `chain`, `baseModel()`, `baseRange()` and `baseValue(i)` give the
/// chain of such nodes it ends.
template <typename Prepared, typename = void>
struct IsAffineStep : std::false_type {};
template <typename Prepared>
struct IsAffineStep<Prepared, std::enable_if_t<Prepared::kAffineStep>> : std::true_type {};
/// Whether that chain has sums, and products.
template <typename Prepared, typename = void>
struct AffineChainOf {
  static constexpr bool kHasSum = false;
  static constexpr bool kHasProduct = false;
};
template <typename Prepared>
struct AffineChainOf<Prepared, std::enable_if_t<Prepared::kAffineStep>> {
  static constexpr bool kHasSum = Prepared::kChainHasSum;
  static constexpr bool kHasProduct = Prepared::kChainHasProduct;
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

    /// Integer arithmetic (integer constants meeting each other) is exact
    /// and truncating: only operations computed in floating point have bounds.
    using Value = decltype(BinaryOpValue<Op>::apply(std::declval<ValueOf<LhsPrepared>>(),
                                                    std::declval<ValueOf<RhsPrepared>>()));
    static constexpr bool bounded = IsBounded<LhsPrepared>::value && IsBounded<RhsPrepared>::value &&
                                    BinaryOpBound<Op>::defined && std::is_floating_point_v<Value>;
    bool beginBounded(ElementRun const& run) {
      return lhs.node.beginBounded(run) & rhs.node.beginBounded(run) & (!modelled || errorModel.known());
    }
    BoundedValue boundedValue(int i) const {
      if constexpr (modelled)
        return errorModel.bounded(modelledValue(i));
      else if constexpr (kScaledByRhs)
        return boundedScaled(lhs.node.boundedValue(i), scaling);
      else if constexpr (kScaledByLhs)
        return boundedScaled(rhs.node.boundedValue(i), scaling);
      else
        return BinaryOpBound<Op>::apply(lhs.node.boundedValue(i), rhs.node.boundedValue(i));
    }
    /// Products by a constant, and quotients by one (products by its
    /// reciprocal: divisions are the slowest vector operations), have their
    /// constant's part of the bound worked out once (BoundedScaling).
    static constexpr bool kScaledByRhs =
        (std::is_same_v<Op, ImgOps::mult> || std::is_same_v<Op, ImgOps::divide>) && IsConstant<RhsPrepared>::value;
    static constexpr bool kScaledByLhs =
        !kScaledByRhs && std::is_same_v<Op, ImgOps::mult> && IsConstant<LhsPrepared>::value;
    BoundedScaling scaling{};

    /// An operation with a constant on an operand with one bound for all
    /// elements has one too (a quotient only by a constant divisor).
    static constexpr bool kModelledLhs = IsModelled<LhsPrepared>::value && IsConstant<RhsPrepared>::value;
    static constexpr bool kModelledRhs = IsModelled<RhsPrepared>::value && IsConstant<LhsPrepared>::value &&
                                         !std::is_same_v<Op, ImgOps::divide>;
    static constexpr bool modelled = bounded && (kModelledLhs || kModelledRhs);
    using ModelledOperand = std::conditional_t<kModelledLhs, LhsPrepared, RhsPrepared>;
    using ConstantOperand = std::conditional_t<kModelledLhs, RhsPrepared, LhsPrepared>;
    static constexpr bool kSelection = std::is_same_v<Op, ImgOps::min> || std::is_same_v<Op, ImgOps::max>;
    static constexpr bool kPoisons =
        kSelection && !HasExactValues<ModelledOperand>::value && !IsNeverInfinite<ModelledOperand>::value;
    static constexpr bool kExactValues = modelled && kSelection && HasExactValues<ModelledOperand>::value &&
                                         HasExactValues<ConstantOperand>::value;
    /// With a constant, an operand of bounded magnitude gives one (sums,
    /// products, selections): a selection after it has nothing to poison.
    static constexpr bool kBoundedMagnitude = modelled && HasBoundedMagnitude<ModelledOperand>::value;
    static constexpr bool kNeverInfinite =
        modelled && ((kSelection && (kPoisons || IsNeverInfinite<ModelledOperand>::value)) || kBoundedMagnitude);
    ErrorModel errorModel = ErrorModel::unknown();
    float modelConstant = 0.0f;
    ValueRange range{};
    float modelledValue(int i) const {
      if constexpr (kFused) {
        float const u = baseValue(i);
        if constexpr (kChainHasSum && kChainHasProduct)
          return std::fma(u, chainScale, chainOffset);
        else if constexpr (kChainHasProduct)
          return u * chainScale;
        else
          return u + chainOffset;
      } else {
        return BinaryOpBound<Op>::template withConstant<kPoisons>(modelledOperand().modelledValue(i), modelConstant);
      }
    }
    ModelledOperand const& modelledOperand() const {
      if constexpr (kModelledLhs)
        return lhs.node;
      else
        return rhs.node;
    }

    /// A sum or product with a constant (a quotient: a product by the
    /// reciprocal) after another such node of bounded magnitude is applied
    /// with it as one float operation on the chain's first operand, the
    /// base: one multiply-add where the chain had one operation per
    /// constant, with a bound worked out for the whole chain (AffineMap).
    /// The float values on the way are no longer computed; their ranges
    /// still keep the loop's values there within the float range.
    static constexpr bool kAffineStep =
        modelled && (std::is_same_v<Op, ImgOps::add> || std::is_same_v<Op, ImgOps::mult> ||
                     std::is_same_v<Op, ImgOps::divide>);
    static constexpr bool kFused =
        kAffineStep && IsAffineStep<ModelledOperand>::value && HasBoundedMagnitude<ModelledOperand>::value;
    static constexpr bool kChainHasSum =
        std::is_same_v<Op, ImgOps::add> || (kFused && AffineChainOf<ModelledOperand>::kHasSum);
    static constexpr bool kChainHasProduct =
        !std::is_same_v<Op, ImgOps::add> || (kFused && AffineChainOf<ModelledOperand>::kHasProduct);
    /// The chain from its base to this node, and the float coefficients
    /// the chain is applied with.
    AffineMap chain{};
    float chainScale = 1.0f;
    float chainOffset = 0.0f;
    /// The base's values, bound and range.
    float baseValue(int i) const {
      if constexpr (kFused)
        return modelledOperand().baseValue(i);
      else
        return modelledOperand().modelledValue(i);
    }
    ErrorModel baseModel() const {
      if constexpr (kFused)
        return modelledOperand().baseModel();
      else
        return modelledOperand().errorModel;
    }
    ValueRange baseRange() const {
      if constexpr (kFused)
        return modelledOperand().baseRange();
      else
        return rangeOf(modelledOperand());
    }
  };
  static int cacheEntries(Node const& node) {
    return std::min(internal::cacheEntries(node.Node::lhs()), internal::cacheEntries(node.Node::rhs()));
  }

  static Prepared prepare(Node const& node) {
    Prepared prepared{{internal::prepare(node.Node::lhs()), {}}, {internal::prepare(node.Node::rhs()), {}}};
    if constexpr (Prepared::modelled) {
      BoundedValue const c = constantOf(prepared);
      prepared.modelConstant = c.value;
      auto const& operand = [&]() -> auto const& {
        if constexpr (Prepared::kModelledLhs)
          return prepared.lhs.node;
        else
          return prepared.rhs.node;
      }();
      prepared.errorModel = BinaryOpBound<Op>::model(operand.errorModel, c);
      [[maybe_unused]] ValueRange range = BinaryOpBound<Op>::range(rangeOf(operand), c.value);
      if constexpr (Prepared::kAffineStep) prepareChain(prepared, operand, c, range);
      if constexpr (Prepared::kBoundedMagnitude) {
        // Values that could overflow keep no bound: the selections after
        // them count on their being finite or NaN.
        prepared.range = range;
        if (!range.bounded()) prepared.errorModel = ErrorModel::unknown();
      }
    } else if constexpr (Prepared::bounded && (Prepared::kScaledByRhs || Prepared::kScaledByLhs)) {
      prepared.scaling = BoundedScaling::of(constantOf(prepared));
    }
    return prepared;
  }

  /// The chain up to this node. A fused node's bound is the chain's, known
  /// only where the step-by-step one is (whose ranges bound the values on
  /// the way); its range holds both its value and the step-by-step one.
  template <typename Operand>
  static void prepareChain(Prepared& prepared, Operand const& operand, BoundedValue c, ValueRange& range) {
    constexpr AffineMap::Rounding step = std::is_same_v<typename Prepared::Value, float> ? AffineMap::kFloatRounding
                                                                                         : AffineMap::kDoubleRounding;
    AffineMap before{};
    if constexpr (Prepared::kFused) before = operand.chain;
    prepared.chain = std::is_same_v<Op, ImgOps::add> ? before.plus(c, step) : before.times(c, step);
    if constexpr (Prepared::kFused) {
      prepared.chainScale = static_cast<float>(prepared.chain.scale);
      prepared.chainOffset = static_cast<float>(prepared.chain.offset);
      bool const known = prepared.errorModel.known();
      prepared.errorModel = prepared.baseModel().affine(prepared.chain, prepared.chainScale, prepared.chainOffset);
      if (!known) prepared.errorModel = ErrorModel::unknown();
      range = ValueRange::hull(range, scaledRange(prepared.baseRange(), prepared.chainScale, prepared.chainOffset));
    }
  }

  /// The constant operand's approximation, or the reciprocal of a
  /// quotient's divisor.
  static BoundedValue constantOf(Prepared const& prepared) {
    if constexpr (std::is_same_v<Op, ImgOps::divide>)
      return boundedReciprocal(static_cast<double>(prepared.rhs.node.constant));
    else if constexpr (IsConstant<typename Prepared::RhsPrepared>::value)
      return prepared.rhs.node.approximation;
    else
      return prepared.lhs.node.approximation;
  }

  static bool covers(Node const& node, Coverage const& need) {
    return internal::covers(node.Node::lhs(), need) && internal::covers(node.Node::rhs(), need);
  }
};

}  // namespace Valdoran::ImageMath::internal
