#pragma once

#include "imagemath/ImgOps/add.h"
#include "imagemath/ImgOps/greater.h"
#include "imagemath/ImgOps/max.h"
#include "imagemath/ImgOps/min.h"
#include "imagemath/ImgOps/mult.h"

#include <memory>
#include <type_traits>

namespace Valdoran {
class SharedImage;
}

namespace Valdoran::ImageMath {

template <typename T>
class Scalar;

namespace internal {
template <typename Op, typename Lhs, typename Rhs>
class BinaryOpTpl;
class ConversionContext;
template <typename T, typename Node>
auto convertNode(Node const& node, ConversionContext const& context);
template <typename T, typename Expression>
std::unique_ptr<SharedImage> evaluateIntoImage(Expression const& expression, bool resetShiftScale);
}  // namespace internal

/// The empty first base of every node, instantiated with the node's own type.
/// Its members build larger expressions from the node; each returns a new
/// node by value that holds its own copy of this one, and leaves this node
/// untouched. A number keeps its own type: it becomes a `Scalar` of exactly
/// the type passed. It also evaluates the node (include
/// "imagemath/ImageMath.h" to use its members).
template <typename Self>
class ExprBaseTpl {
 public:
  /// This expression plus a number.
  template <typename S, std::enable_if_t<std::is_arithmetic_v<S>, int> = 0>
  internal::BinaryOpTpl<ImgOps::add, Self, Scalar<S>> operator+(S value) const {
    return internal::BinaryOpTpl<ImgOps::add, Self, Scalar<S>>(self(), Scalar<S>(value), ImgOps::add());
  }

  /// This expression times a number.
  template <typename S, std::enable_if_t<std::is_arithmetic_v<S>, int> = 0>
  internal::BinaryOpTpl<ImgOps::mult, Self, Scalar<S>> operator*(S value) const {
    return internal::BinaryOpTpl<ImgOps::mult, Self, Scalar<S>>(self(), Scalar<S>(value), ImgOps::mult());
  }

  /// Whether this expression is greater than a number, element by element.
  template <typename S, std::enable_if_t<std::is_arithmetic_v<S>, int> = 0>
  internal::BinaryOpTpl<ImgOps::greater, Self, Scalar<S>> operator>(S value) const {
    return internal::BinaryOpTpl<ImgOps::greater, Self, Scalar<S>>(self(), Scalar<S>(value), ImgOps::greater());
  }

  /// min(max(x, lower), upper) element by element; the bounds keep their own
  /// types and are neither compared nor swapped.
  template <typename L, typename H>
  internal::BinaryOpTpl<ImgOps::min, internal::BinaryOpTpl<ImgOps::max, Self, Scalar<L>>, Scalar<H>> clamp(
      L lower, H upper) const {
    using Lower = internal::BinaryOpTpl<ImgOps::max, Self, Scalar<L>>;
    Lower const atLeast(self(), Scalar<L>(lower), ImgOps::max());
    return internal::BinaryOpTpl<ImgOps::min, Lower, Scalar<H>>(atLeast, Scalar<H>(upper), ImgOps::min());
  }

  /// A new image holding this expression's values with element type T (see
  /// `internal::evaluateIntoImage`).
  template <typename T>
  std::unique_ptr<SharedImage> evaluateIntoImage(bool resetShiftScale) const {
    return internal::evaluateIntoImage<T>(self(), resetShiftScale);
  }

  /// The typed memory-image expression of this node for element type T: the
  /// same shape, its image leaves viewing CPU memory as `TypedImage<T>`
  /// (declared destinations as their own type). Throws std::invalid_argument
  /// when an image has no memory copy of the element type it is viewed as.
  template <typename T, typename Context = internal::ConversionContext>
  auto convertToMemImgExpr(Context const& context = Context()) const {
    return internal::convertNode<T>(self(), context);
  }

 protected:
  ExprBaseTpl() = default;
  ExprBaseTpl(ExprBaseTpl const&) = default;
  ExprBaseTpl& operator=(ExprBaseTpl const&) = default;
  ~ExprBaseTpl() = default;

  Self const& self() const { return static_cast<Self const&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace Valdoran::ImageMath
