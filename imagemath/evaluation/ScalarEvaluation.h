#pragma once

#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/Scalar.h"

namespace Valdoran::ImageMath::internal {

/// Constants are copied unchanged and yield their value in their own type.
template <typename S>
struct NodeEvaluation<Scalar<S>> {
  template <typename T>
  static Scalar<S> convert(Scalar<S> const& scalar, ConversionContext const&) {
    return scalar;
  }
  static S value(Scalar<S> const& scalar, ElementPosition const&) { return scalar.value(); }
  static bool covers(Scalar<S> const&, Coverage const&) { return true; }
};

}  // namespace Valdoran::ImageMath::internal
