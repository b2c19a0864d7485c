#pragma once

#include <type_traits>
#include <utility>

namespace Valdoran::ImageMath::internal {

/// The static type of a node's element values, `void` when the values come
/// from an image whose element type is known only at run time (a type-erased
/// tree). Every node type declares it as `ValueType`.
template <typename Node>
using ValueTypeOf = typename Node::ValueType;

/// True when a node's values have no static type.
template <typename Node>
inline constexpr bool isTypeErased = std::is_void_v<ValueTypeOf<Node>>;

/// The value type of an arithmetic operation on two operands: their usual
/// arithmetic result, or void when either operand is type-erased.
template <typename L, typename R>
using ArithmeticValueType =
    std::conditional_t<std::is_void_v<L> || std::is_void_v<R>, void,
                       decltype(std::declval<std::conditional_t<std::is_void_v<L>, int, L>>() +
                                std::declval<std::conditional_t<std::is_void_v<R>, int, R>>())>;

}  // namespace Valdoran::ImageMath::internal
