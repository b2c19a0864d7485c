#pragma once

#include "imagemath/evaluation/AssignLoopRecord.h"
#include "imagemath/evaluation/ElementStore.h"
#include "imagemath/evaluation/NodeEvaluation.h"

#include <omp.h>

#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// One thread's share of the CPU loop: the OpenMP static split of the slices
/// (the first slices % threads threads take one slice more), then every
/// element of those slices, slice by slice, row by row, pixel by pixel,
/// channel by channel, stored at its linear index.
template <typename Destination, typename Expression>
void assignLoopBody(AssignLoopRecord<Destination, Expression> const& r) {
  int const threads = omp_get_num_threads();
  int const thread = omp_get_thread_num();
  int const q = r.slices / threads;
  int const rest = r.slices % threads;
  int const count = thread < rest ? q + 1 : q;
  int const first = thread < rest ? thread * (q + 1) : thread * q + rest;
  if (count <= 0 || r.height < 1 || r.width < 1 || r.channels < 1) return;

  using Element = typename Destination::ElementType;
  double const shift = r.descriptor->shift();
  double const scale = r.descriptor->scale();
  // (w + 0) * 1 stores w into an integer destination exactly (only the sign
  // of a zero could differ, which integers do not keep): the mapping is
  // skipped then, as for a raw destination.
  bool const raw = r.destination->raw() || (std::is_integral_v<Element> && shift == 0.0 && scale == 1.0);
  // Local copies: stores into the destination could otherwise alias them.
  int const width = r.width;
  int const height = r.height;
  int const channels = r.channels;
  std::int64_t const sliceStride = r.sliceStride;
  std::int64_t const slicePixels = static_cast<std::int64_t>(width) * height;
  auto const expression = prepare(*r.expression);
  Element* const data = r.data;

  ElementPosition p;
  for (int z = first; z < first + count; ++z) {
    p.z = z;
    p.index = z * sliceStride;
    p.pixel = z * slicePixels;
    for (int y = 0; y < height; ++y) {
      p.y = y;
      for (int x = 0; x < width; ++x) {
        p.x = x;
        for (int c = 0; c < channels; ++c) {
          p.c = c;
          data[p.index] = storeValue<Element>(static_cast<double>(expression.valueAt(p)), raw, shift, scale);
          ++p.index;
        }
        ++p.pixel;
      }
    }
  }
}

}  // namespace Valdoran::ImageMath::internal
