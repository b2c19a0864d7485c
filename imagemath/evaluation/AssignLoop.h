#pragma once

#include "imagemath/evaluation/AssignLoopRecord.h"
#include "imagemath/evaluation/ElementStore.h"
#include "imagemath/evaluation/NodeEvaluation.h"

#include "host/cuda/CpuIsa.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// The rows one thread of the CPU loop evaluates, with what it needs of the
/// destination.
template <typename Element, typename Prepared>
struct RowTask {
  RunOperand<Prepared>* expression;
  Element* data;
  std::int64_t sliceStride;
  int height;
  int width;
  int channels;
  bool raw;
  /// The destination is a half-float image, whose float memory holds halves.
  bool half;
  double shift;
  double scale;
  /// Rows of all slices counted together: row r is row r % height of slice r / height.
  std::int64_t firstRow;
  std::int64_t rows;
};

/// Whether all `count` flags are set: in general registers, eight at a time,
/// where a vector reduction would compete with the run's arithmetic.
[[gnu::always_inline]] inline bool allDecided(bool const* decided, int count) {
  std::uint64_t constexpr kAllSet = 0x0101010101010101u;
  if (count == kMaxRunLength) {
    std::uint64_t flags[kMaxRunLength / 8];
    std::memcpy(flags, decided, sizeof flags);
    std::uint64_t all = kAllSet;
    for (std::uint64_t f : flags) all &= f;
    return all == kAllSet;
  }
  bool all = true;
  for (int i = 0; i < count; ++i) all &= decided[i];
  return all;
}

/// The threshold of `boundedStoreWithin` for a run of a modelled tree whose
/// values lie within a range: one bound for all of them, that of the
/// range's greatest magnitude, so that no element computes its own. Zero
/// (no such store) unless the range keeps every value below 2^22, where the
/// conversion to the nearest integer is exact, and that bound is small
/// enough (2^-10) to leave few more elements open than their own bounds would.
template <typename Prepared>
float runStoreThreshold(Prepared const& node) {
  float const magnitude = magnitudeOf(node);
  if (!(magnitude < 0x1p22f)) return 0.0f;
  float const error = node.errorModel.bounded(magnitude).error;
  if (!(error <= 0x1p-10f)) return 0.0f;
  // Rounded down: a distance below it is below 1/2 less the bound.
  double const threshold = 0.5 - static_cast<double>(error);
  float const rounded = static_cast<float>(threshold);
  return static_cast<double>(rounded) > threshold ? std::nextafter(rounded, 0.0f) : rounded;
}

/// Stores a run into an integer destination from bounded float values of
/// the tree (BoundedValue): each element whose store they decide, and every
/// other one (those near a rounding boundary) evaluated on its own. False,
/// with nothing stored, when the run has no bounded values. The run's stores
/// are kept aside until all are known: the destination may be one of the
/// tree's images.
template <typename Element, typename Prepared>
[[gnu::always_inline]] inline bool storeBoundedRun(RowTask<Element, Prepared> const& t, Prepared& node,
                                                   ElementRun const& run, Element* target) {
  if (!node.beginBounded(run)) return false;
  Element stored[kMaxRunLength];
  bool decided[kMaxRunLength];
  float threshold = 0.0f;
  if constexpr (IsModelled<Prepared>::value && HasBoundedMagnitude<Prepared>::value) {
    if (t.raw) threshold = runStoreThreshold(node);
  }
  if (threshold > 0.0f) {
    if constexpr (IsModelled<Prepared>::value)
      for (int i = 0; i < run.count; ++i) decided[i] = boundedStoreWithin(node.modelledValue(i), threshold, stored[i]);
  } else if (t.raw) {
    for (int i = 0; i < run.count; ++i) decided[i] = boundedStore(node.boundedValue(i), stored[i]);
  } else {
    BoundedValue const shift = BoundedValue::of(t.shift);
    BoundedValue const scale = BoundedValue::of(t.scale);
    for (int i = 0; i < run.count; ++i)
      decided[i] = boundedStore(boundedProduct(boundedSum(node.boundedValue(i), shift), scale), stored[i]);
  }
  if (!allDecided(decided, run.count)) {
    // The open elements are few: found from the flags eight at a time.
    for (int first = 0; first < run.count; first += 8) {
      int const count = std::min(8, run.count - first);
      std::uint64_t flags = 0;
      std::memcpy(&flags, decided + first, static_cast<std::size_t>(count));
      std::uint64_t const valid = count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
      for (std::uint64_t open = ~flags & valid & 0x0101010101010101u; open != 0; open &= open - 1) {
        int const i = first + __builtin_ctzll(open) / 8;
        stored[i] = storeValue<Element>(static_cast<double>(node.valueAt(run.position(i))), t.raw, t.shift, t.scale);
      }
    }
  }
  // A whole run's copy has a size the compiler knows: a few vector moves.
  if (run.count == kMaxRunLength)
    std::copy(stored, stored + kMaxRunLength, target);
  else
    std::copy(stored, stored + run.count, target);
  return true;
}

/// Readies a run's close values (HasCloseRunValues) where they are what the
/// task stores: into a floating-point destination that keeps them as they
/// are (raw, or shift 0 and scale 1), in the instances with fused
/// multiply-adds, which compute them. False where the run is to be
/// evaluated exactly.
template <bool Bounded, typename Element, typename Prepared>
[[gnu::always_inline]] inline bool beginCloseRun(RowTask<Element, Prepared> const& t, ElementRun const& run) {
  if constexpr (Bounded && std::is_floating_point_v<Element> && HasCloseRunValues<Prepared>::value)
    return (t.raw || (t.shift == 0.0 && t.scale == 1.0)) && t.expression->node.beginCloseRun(run);
  else
    return false;
}

/// Evaluates and stores the task's rows, each in runs of consecutive
/// elements: the fused nodes of the tree compute a run in one loop with its
/// store (shift and scale of the destination applied), which vectorises;
/// other nodes, and operations that are library calls, compute their run's
/// values before that loop. Integer stores of trees with bounded values try
/// those (storeBoundedRun), and runs without them are evaluated exactly;
/// floating-point stores of a tree with close values take those.
template <bool Bounded, typename Element, typename Prepared>
[[gnu::always_inline]] inline void evaluateRows(RowTask<Element, Prepared> const& t) {
  RunOperand<Prepared>& expression = *t.expression;
  // The bounded runs read the tree's constants from a copy of their own:
  // the stores into the destination could alias the shared tree, which
  // would have every run load them anew.
  [[maybe_unused]] Prepared boundedNode = expression.node;
  int const rowElements = t.width * t.channels;
  for (std::int64_t row = t.firstRow; row < t.firstRow + t.rows; ++row) {
    int const z = static_cast<int>(row / t.height);
    int const y = static_cast<int>(row % t.height);
    ElementRun run;
    run.channels = t.channels;
    run.first.z = z;
    run.first.y = y;
    for (int start = 0; start < rowElements; start += kMaxRunLength) {
      run.count = std::min(kMaxRunLength, rowElements - start);
      // One channel, the usual case, needs no division.
      run.first.x = t.channels == 1 ? start : start / t.channels;
      run.first.c = t.channels == 1 ? 0 : start % t.channels;
      run.first.index = z * t.sliceStride + static_cast<std::int64_t>(y) * rowElements + start;
      run.first.pixel = row * t.width + run.first.x;
      Element* const target = t.data + run.first.index;
      if constexpr (Bounded && std::is_integral_v<Element> && IsBounded<Prepared>::value) {
        if (storeBoundedRun(t, boundedNode, run, target)) continue;
      }
      if (!beginCloseRun<Bounded, Element>(t, run)) expression.begin(run);
      if (t.raw) {
        for (int i = 0; i < run.count; ++i) target[i] = storeElement<Element>(static_cast<double>(expression.value(i)));
      } else {
        for (int i = 0; i < run.count; ++i)
          target[i] = storeElement<Element>((static_cast<double>(expression.value(i)) + t.shift) * t.scale);
      }
      if constexpr (std::is_same_v<Element, float>) {
        if (t.half)
          for (int i = 0; i < run.count; ++i) target[i] = halfTowardZero(target[i]);
      }
    }
  }
}

/// `evaluateRows` compiled for each instruction set that the CPU instances
/// are built for (CUDA::CpuIsa): the whole evaluation is inlined into each
/// (flatten), so that it uses that set's vectors; the program's build flags
/// keep every operation as written (no contraction into fused multiply-adds).
/// The bounded stores and close values need fused multiply-adds: the
/// baseline evaluates exactly.
template <typename Element, typename Prepared>
[[gnu::flatten]] void evaluateRowsBaseline(RowTask<Element, Prepared> const& t) {
  evaluateRows<false>(t);
}
#if defined(VALDORAN_CPU_ISA_VARIANTS)
template <typename Element, typename Prepared>
[[gnu::flatten, gnu::target("avx2,fma,bmi,bmi2,lzcnt,movbe,popcnt,f16c")]] void evaluateRowsX86_64_V3(
    RowTask<Element, Prepared> const& t) {
  evaluateRows<true>(t);
}
template <typename Element, typename Prepared>
[[gnu::flatten, gnu::target("avx512f,avx512dq,avx512bw,avx512vl,avx512cd,avx2,fma,bmi,bmi2,lzcnt,movbe,popcnt,f16c,"
                            "prefer-vector-width=512")]] void
evaluateRowsX86_64_V4(RowTask<Element, Prepared> const& t) {
  evaluateRows<true>(t);
}
#endif

/// One thread's share of the CPU loop: the OpenMP static split of the rows of
/// all slices (the first rows % threads threads take one row more), then
/// every element of those rows, row by row, pixel by pixel, channel by
/// channel, stored at its linear index.
template <typename Destination, typename Expression>
void assignLoopBody(AssignLoopRecord<Destination, Expression> const& r) {
  std::int64_t const threads = omp_get_num_threads();
  std::int64_t const thread = omp_get_thread_num();
  std::int64_t const rows = static_cast<std::int64_t>(r.slices) * r.height;
  std::int64_t const q = rows / threads;
  std::int64_t const rest = rows % threads;
  std::int64_t const count = thread < rest ? q + 1 : q;
  std::int64_t const first = thread < rest ? thread * (q + 1) : thread * q + rest;
  if (count <= 0 || r.height < 1 || r.width < 1 || r.channels < 1) return;

  using Element = typename Destination::ElementType;
  double const shift = r.descriptor->shift();
  double const scale = r.descriptor->scale();
  // (w + 0) * 1 stores w into an integer destination exactly (only the sign
  // of a zero could differ, which integers do not keep): the mapping is
  // skipped then, as for a raw destination.
  bool const raw = r.destination->raw() || (std::is_integral_v<Element> && shift == 0.0 && scale == 1.0);
  // A half-float image's memory holds floats; its texture would hold halves,
  // and so does the memory, whichever path computed it.
  bool const half = r.descriptor->pixelType() == PixelType::HalfFloat;
  using Prepared = decltype(prepare(*r.expression));
  RunOperand<Prepared> expression{prepare(*r.expression), {}};
  RowTask<Element, Prepared> const task{
      &expression, r.data, r.sliceStride, r.height, r.width, r.channels, raw, half, shift, scale, first, count};
#if defined(VALDORAN_CPU_ISA_VARIANTS)
  switch (CUDA::cpuIsa()) {
    case CUDA::CpuIsa::X86_64_V4: evaluateRowsX86_64_V4(task); return;
    case CUDA::CpuIsa::X86_64_V3: evaluateRowsX86_64_V3(task); return;
    default: break;
  }
#endif
  evaluateRowsBaseline(task);
}

}  // namespace Valdoran::ImageMath::internal
