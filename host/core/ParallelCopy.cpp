#include "ParallelCopy.h"

#include <omp.h>

#include <algorithm>
#include <cstring>

namespace Valdoran {
namespace {

// Below this a copy takes a few microseconds: waking a team would cost more.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;
// Pieces of whole pages (and whole cache lines), so that no two threads
// share a page of the destination.
constexpr std::size_t kPieceAlignment = 4096;

}  // namespace

void parallelCopy(void* destination, void const* source, std::size_t bytes) {
  int const threads = omp_in_parallel() ? 1 : omp_get_max_threads();
  if (bytes < kParallelBytes || threads < 2) {
    if (bytes > 0) std::memcpy(destination, source, bytes);
    return;
  }
  auto* const to = static_cast<unsigned char*>(destination);
  auto const* const from = static_cast<unsigned char const*>(source);
  std::size_t const piece = (bytes / static_cast<std::size_t>(threads) + kPieceAlignment - 1) / kPieceAlignment *
                            kPieceAlignment;
  long long const pieces = static_cast<long long>((bytes + piece - 1) / piece);
#pragma omp parallel for schedule(static)
  for (long long p = 0; p < pieces; ++p) {
    std::size_t const first = static_cast<std::size_t>(p) * piece;
    std::memcpy(to + first, from + first, std::min(piece, bytes - first));
  }
}

}  // namespace Valdoran
