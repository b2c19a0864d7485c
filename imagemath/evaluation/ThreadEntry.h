#pragma once

#include <omp.h>

#include <cassert>
#include <cstddef>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// The calling OpenMP thread's entry of a per-thread cache. The assignment
/// never runs more threads than the caches of its typed tree have entries.
template <typename Entry>
Entry& threadEntry(std::vector<Entry>& entries) {
  auto const thread = static_cast<std::size_t>(omp_get_thread_num());
  assert(thread < entries.size());
  return entries[thread];
}

}  // namespace Valdoran::ImageMath::internal
