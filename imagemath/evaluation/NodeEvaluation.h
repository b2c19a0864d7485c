#pragma once

#include "imagemath/evaluation/ConversionContext.h"
#include "imagemath/evaluation/ElementPosition.h"

#include <type_traits>
#include <utility>

namespace Valdoran::ImageMath::internal {

/// How one node kind takes part in a CPU evaluation. Each node template has a
/// specialization (in the header named after it) with three static members:
///
/// - `template <typename T> static auto convert(Node const&, ConversionContext const&)`:
///   the node's typed memory-image expression for element type T, a tree of
///   the same shape whose image leaves view CPU memory as `TypedImage<T>`.
/// - `static auto prepare(Node const&)`: for a typed node, a small value
///   holding what the loop reads of the node (element pointers, shift and
///   scale, constants, the per-thread caches), with
///   `valueAt(ElementPosition const&) const`: the node's value at one
///   destination element, and optionally
///   `valuesAt(ElementRun const&, Value* out) const`: the same values for
///   every element of a run, written so that the loop vectorises (nodes
///   without it are evaluated element by element, in order). Arithmetic
///   runs in double; constants keep their type until they meet another
///   value. Each thread prepares its own copy
///   before its loop, so that nothing of the tree is looked up per element.
/// - `static bool covers(Node const&, Coverage const&)`: whether every image
///   the typed node reads holds the elements the loop will ask for.
/// - `static int cacheEntries(Node const&)`: the fewest per-thread cache
///   entries of the node's caches (the largest int when it has none): no
///   loop over the node may run more threads.
template <typename Node, typename = void>
struct NodeEvaluation;

template <typename T, typename Node>
auto convertNode(Node const& node, ConversionContext const& context) {
  return NodeEvaluation<Node>::template convert<T>(node, context);
}

template <typename Node>
auto prepare(Node const& node) {
  return NodeEvaluation<Node>::prepare(node);
}

template <typename Node>
int cacheEntries(Node const& node) {
  return NodeEvaluation<Node>::cacheEntries(node);
}

template <typename Node>
bool covers(Node const& node, Coverage const& coverage) {
  return NodeEvaluation<Node>::covers(node, coverage);
}

/// The type of a prepared node's values.
template <typename Prepared>
using ValueOf = std::decay_t<decltype(std::declval<Prepared const&>().valueAt(std::declval<ElementPosition const&>()))>;

template <typename Prepared, typename = void>
struct HasRunValues : std::false_type {};
template <typename Prepared>
struct HasRunValues<Prepared, std::void_t<decltype(std::declval<Prepared const&>().valuesAt(
                                  std::declval<ElementRun const&>(), std::declval<ValueOf<Prepared>*>()))>>
    : std::true_type {};

/// Whether a prepared node is a constant (a `constant` member holding its
/// value at every element).
template <typename Prepared, typename = void>
struct IsConstantNode : std::false_type {};
template <typename Prepared>
struct IsConstantNode<Prepared, std::void_t<decltype(&Prepared::constant)>> : std::true_type {};

/// The run's values element by element, in order.
template <typename Prepared>
void valuesOneByOne(Prepared const& prepared, ElementRun const& run, ValueOf<Prepared>* out) {
  ElementPosition p = run.first;
  for (int i = 0; i < run.count; ++i) {
    out[i] = prepared.valueAt(p);
    p.advance(run.channels);
  }
}

/// A prepared node's values for every element of `run`: the same as
/// `valueAt` gives element by element.
template <typename Prepared>
void valuesAt(Prepared const& prepared, ElementRun const& run, ValueOf<Prepared>* out) {
  if constexpr (HasRunValues<Prepared>::value)
    prepared.valuesAt(run, out);
  else
    valuesOneByOne(prepared, run, out);
}

}  // namespace Valdoran::ImageMath::internal
