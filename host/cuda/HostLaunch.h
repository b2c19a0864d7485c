#pragma once

#include "Launch.h"

#include <omp.h>

#include <algorithm>

namespace Valdoran::CUDA {

/// Runs `rowBody(y, z)` once for every row of a `height` x `depth` grid of
/// rows, in parallel with the OpenMP default team. Rows are handed out in
/// chunks on demand, about eight per thread, so that a core that is busy
/// elsewhere does not hold the others back.
template <typename RowBody>
void forEachRowOnHost(int height, int depth, RowBody const& rowBody) {
  long long const rows = static_cast<long long>(height) * depth;
  if (rows <= 0) return;
  long long const chunk = std::max(1LL, rows / (8LL * omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, chunk)
  for (long long r = 0; r < rows; ++r) rowBody(static_cast<int>(r % height), static_cast<int>(r / height));
}

/// The CPU half of a launch: runs `body(threadIndex)` for every thread of the
/// grid, threadIndex being the thread's global index (block index times block
/// size plus thread index, per axis), and returns once all have run.
///
/// Threads of a kernel are independent, so the grid is walked row by row
/// instead of block by block: rows (y, z) in parallel (`forEachRowOnHost`),
/// and along each row x from 0 upwards, the fastest-varying index innermost.
/// The body's type is a template parameter, never a function pointer, so that
/// the body inlines into that loop and the compiler can vectorise it.
///
/// Returns what a device would (`checkLaunchShape`), running nothing for a
/// shape it refuses.
template <typename Body>
cudaError_t runOnHost(dim3 grid, dim3 block, Body const& body) {
  if (cudaError_t status = checkLaunchShape(grid, block); status != cudaSuccess) return status;
  unsigned long long const width = static_cast<unsigned long long>(grid.x) * block.x;
  int const height = static_cast<int>(grid.y * block.y);
  int const depth = static_cast<int>(grid.z * block.z);
  forEachRowOnHost(height, depth, [&](int y, int z) {
    for (unsigned long long x = 0; x < width; ++x)
      body(make_uint3(static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(z)));
  });
  return cudaSuccess;
}

}  // namespace Valdoran::CUDA
