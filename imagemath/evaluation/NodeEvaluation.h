#pragma once

#include "imagemath/evaluation/ConversionContext.h"
#include "imagemath/evaluation/ElementPosition.h"

namespace Valdoran::ImageMath::internal {

/// How one node kind takes part in a CPU evaluation. Each node template has a
/// specialization (in the header named after it) with three static members:
///
/// - `template <typename T> static auto convert(Node const&, ConversionContext const&)`:
///   the node's typed memory-image expression for element type T, a tree of
///   the same shape whose image leaves view CPU memory as `TypedImage<T>`.
/// - `static auto value(Node const&, ElementPosition const&)`: the node's
///   value at one destination element (typed nodes only). Arithmetic runs in
///   double; constants keep their type until they meet another value.
/// - `static bool covers(Node const&, Coverage const&)`: whether every image
///   the typed node reads holds the elements the loop will ask for.
template <typename Node, typename = void>
struct NodeEvaluation;

template <typename T, typename Node>
auto convertNode(Node const& node, ConversionContext const& context) {
  return NodeEvaluation<Node>::template convert<T>(node, context);
}

template <typename Node>
auto elementValue(Node const& node, ElementPosition const& position) {
  return NodeEvaluation<Node>::value(node, position);
}

template <typename Node>
bool covers(Node const& node, Coverage const& coverage) {
  return NodeEvaluation<Node>::covers(node, coverage);
}

}  // namespace Valdoran::ImageMath::internal
