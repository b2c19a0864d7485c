#pragma once

#include "imagemath/ImgOps/add.h"
#include "imagemath/ImgOps/greater.h"
#include "imagemath/ImgOps/max.h"
#include "imagemath/ImgOps/min.h"
#include "imagemath/ImgOps/mult.h"

#include <type_traits>

namespace Valdoran::ImageMath {

template <typename T>
class Scalar;

namespace internal {
template <typename Op, typename Lhs, typename Rhs>
class BinaryOpTpl;
}

/// The empty first base of every node, instantiated with the node's own type.
/// Its members build larger expressions from the node; each returns a new
/// node by value that holds its own copy of this one, and leaves this node
/// untouched. A number keeps its own type: it becomes a `Scalar` of exactly
/// the type passed. (Include "imagemath/ImageMath.h" to use them.)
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

 protected:
  ExprBaseTpl() = default;
  ExprBaseTpl(ExprBaseTpl const&) = default;
  ExprBaseTpl& operator=(ExprBaseTpl const&) = default;
  ~ExprBaseTpl() = default;

  Self const& self() const { return static_cast<Self const&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace Valdoran::ImageMath
