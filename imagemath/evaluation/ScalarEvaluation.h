/*
 * Evaluates a constant leaf. Conversion returns it unchanged, preparation stores its value, and
 * each element or run read gives back that value. When S has an approximation, a BoundedValue is
 * built once at preparation and returned for every element.
 */
#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/Scalar.h"

#include <algorithm>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// Constants are copied unchanged and yield their value in their own type.
template <typename S>
struct NodeEvaluation<Scalar<S>> {
  template <typename T>
  static Scalar<S> convert(Scalar<S> const& scalar, ConversionContext const&) {
    return scalar;
  }
  struct Prepared {
    static constexpr bool pure = true;
    S constant;
    S valueAt(ElementPosition const&) const { return constant; }
    void beginRun(ElementRun const&) {}
    S runValue(int) const { return constant; }

    static constexpr bool bounded = HasApproximation<S>::value;
    static constexpr bool isConstant = true;
    static constexpr bool kExactValues = bounded && HeldExactlyByFloat<S>::value;
    BoundedValue approximation{};
    // Always succeeds, because the approximation was already built in prepare.
    bool beginBounded(ElementRun const&) { return true; }
    BoundedValue boundedValue(int) const { return approximation; }
  };
  // Returns the largest int, so in a parent's minimum over its operands (as in the select node's)
  // a constant never sets the limit.
  static int cacheEntries(Scalar<S> const&) { return std::numeric_limits<int>::max(); }
  static Prepared prepare(Scalar<S> const& scalar) {
    Prepared prepared{scalar.value()};
    if constexpr (Prepared::bounded) prepared.approximation = BoundedValue::of(prepared.constant);
    return prepared;
  }
  static bool covers(Scalar<S> const&, Coverage const&) { return true; }
};

}  // namespace Valdoran::ImageMath::internal
