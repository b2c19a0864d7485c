#pragma once

#include "imagemath/evaluation/BoundedValue.h"
#include "imagemath/evaluation/ConversionContext.h"
#include "imagemath/evaluation/ElementPosition.h"
#include "imagemath/evaluation/ErrorModel.h"
#include "imagemath/evaluation/ValueRange.h"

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
///   destination element, and optionally `beginRun` and `runValue`: the
///   same values over a run of elements (`IsFused`; nodes without them are
///   evaluated element by element, in order). Arithmetic runs in double;
///   constants keep their type until they meet another value. Each thread prepares its own copy
///   before its loop, so that nothing of the tree is looked up per element.
///   Optionally also `static constexpr bool bounded`, `beginBounded` and
///   `boundedValue`: the run's values in float with error bounds (`IsBounded`).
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

/// Whether a prepared node takes part in fused runs: `beginRun(run)` readies
/// what the node needs for a run, after which `runValue(i)` is its value at
/// element i of the run, small enough to inline into the loop of its parent.
template <typename Prepared, typename = void>
struct IsFused : std::false_type {};
template <typename Prepared>
struct IsFused<Prepared, std::void_t<decltype(std::declval<Prepared&>().beginRun(std::declval<ElementRun const&>())),
                                     decltype(std::declval<Prepared const&>().runValue(0))>> : std::true_type {};

/// Whether a prepared node is a function of the element's position alone,
/// with nothing observable besides its value (`static constexpr bool pure`):
/// such a node may be evaluated at elements whose value goes unused.
template <typename Prepared, typename = void>
struct IsPure : std::false_type {};
template <typename Prepared>
struct IsPure<Prepared, std::enable_if_t<Prepared::pure>> : std::true_type {};

/// Whether a prepared node gives bounded float approximations of its values
/// (`static constexpr bool bounded`): `beginBounded(run)` readies them, or
/// returns false when this run cannot have them; then `boundedValue(i)` is
/// a BoundedValue of element i of the run. Only pure nodes take part, so
/// that a run may be evaluated this way first and exactly afterwards.
template <typename Prepared, typename = void>
struct IsBounded : std::false_type {};
template <typename Prepared>
struct IsBounded<Prepared, std::enable_if_t<Prepared::bounded>> : std::true_type {};

/// Whether a bounded prepared node's values share one bound, worked out
/// when it is prepared (`static constexpr bool modelled`): `errorModel` is
/// that bound (ErrorModel), and `modelledValue(i)` the float value of
/// element i of a run readied by `beginBounded`, without a bound of its own.
template <typename Prepared, typename = void>
struct IsModelled : std::false_type {};
template <typename Prepared>
struct IsModelled<Prepared, std::enable_if_t<Prepared::modelled>> : std::true_type {};

/// Of a modelled node or a constant, what is known of its float values
/// before any is computed: whether they are the exact values (`static
/// constexpr bool kExactValues`), and whether they are never infinite, only
/// finite or NaN (`kNeverInfinite`).
template <typename Prepared, typename = void>
struct HasExactValues : std::false_type {};
template <typename Prepared>
struct HasExactValues<Prepared, std::enable_if_t<Prepared::kExactValues>> : std::true_type {};
template <typename Prepared, typename = void>
struct IsNeverInfinite : std::false_type {};
template <typename Prepared>
struct IsNeverInfinite<Prepared, std::enable_if_t<Prepared::kNeverInfinite>> : std::true_type {};
/// Of a modelled node, whether bounds of its float values are worked out
/// when it is prepared (`static constexpr bool kBoundedMagnitude`): every
/// value is NaN or within its member `range` (ValueRange), whose magnitude
/// stays within the float range (such nodes are never infinite).
template <typename Prepared, typename = void>
struct HasBoundedMagnitude : std::false_type {};
template <typename Prepared>
struct HasBoundedMagnitude<Prepared, std::enable_if_t<Prepared::kBoundedMagnitude>> : std::true_type {};
/// That range, or an unbounded one for a node without it.
template <typename Prepared>
ValueRange rangeOf(Prepared const& node) {
  if constexpr (HasBoundedMagnitude<Prepared>::value)
    return node.range;
  else
    return ValueRange::unbounded();
}
template <typename Prepared>
float magnitudeOf(Prepared const& node) {
  return rangeOf(node).magnitude();
}

/// Whether a prepared node can give its run values within a few units in
/// the last place of its exact ones, computed faster: `beginCloseRun(run)`
/// readies them for `runValue(i)`, or returns false when this run cannot have
/// them. For floating-point destinations that take the node's values as
/// they are: an integer store rounds, where a unit could change an element.
template <typename Prepared, typename = void>
struct HasCloseRunValues : std::false_type {};
template <typename Prepared>
struct HasCloseRunValues<
    Prepared, std::void_t<decltype(std::declval<Prepared&>().beginCloseRun(std::declval<ElementRun const&>()))>>
    : std::true_type {};

/// Whether a prepared node is a constant (`static constexpr bool
/// isConstant`), whose value is its member `constant`.
template <typename Prepared, typename = void>
struct IsConstant : std::false_type {};
template <typename Prepared>
struct IsConstant<Prepared, std::enable_if_t<Prepared::isConstant>> : std::true_type {};

/// The run's values element by element, in order.
template <typename Prepared>
void valuesOneByOne(Prepared const& prepared, ElementRun const& run, ValueOf<Prepared>* out) {
  ElementPosition p = run.first;
  for (int i = 0; i < run.count; ++i) {
    out[i] = prepared.valueAt(p);
    p.advance(run.channels);
  }
}

/// A prepared node as its parent reads it: element by element through
/// `valueAt`, or over a run (`begin`, then `value(i)`). A fused node computes
/// its run values inside the parent's loop, so that a whole tree of fused
/// nodes becomes one loop over the run that vectorises; any other node's
/// values are computed element by element, in order, into a buffer first.
template <typename Prepared>
struct RunOperand {
  Prepared node;
  ValueOf<Prepared> values[IsFused<Prepared>::value ? 1 : kMaxRunLength];

  auto valueAt(ElementPosition const& p) const { return node.valueAt(p); }
  void begin(ElementRun const& run) {
    if constexpr (IsFused<Prepared>::value)
      node.beginRun(run);
    else
      valuesOneByOne(node, run, values);
  }
  ValueOf<Prepared> value(int i) const {
    if constexpr (IsFused<Prepared>::value)
      return node.runValue(i);
    else
      return values[i];
  }
};

}  // namespace Valdoran::ImageMath::internal
