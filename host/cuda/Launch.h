#pragma once

#include "Device.h"

#include <cuda_runtime.h>

#include <cstddef>
#include <tuple>
#include <utility>

namespace Valdoran::CUDA {

/// Runs `runBlock(context, blockIndex, blockDim)` once for every block of
/// `grid`, in parallel over the blocks with OpenMP. The CPU half of `launch`.
void forEachBlockOnHost(dim3 grid, dim3 block, void (*runBlock)(void const* context, uint3 blockIndex, dim3 blockDim),
                        void const* context);

/// The status a device would give a launch of this shape: cudaErrorInvalidConfiguration
/// for an empty grid or block, a block of more than 1024 threads or block
/// extents beyond 1024 x 1024 x 64. Lets the CPU mode refuse what a GPU refuses.
cudaError_t checkLaunchShape(dim3 grid, dim3 block);

/// Runs `threadBody(threadIndex)` for every thread of the grid on the CPU,
/// where threadIndex is the thread's global index (block index times block
/// size plus thread index, per axis).
template <typename ThreadBody>
cudaError_t runOnHost(dim3 grid, dim3 block, ThreadBody const& threadBody) {
  if (cudaError_t status = checkLaunchShape(grid, block); status != cudaSuccess) return status;
  forEachBlockOnHost(
      grid, block,
      [](void const* context, uint3 blockIndex, dim3 blockDim) {
        auto const& body = *static_cast<ThreadBody const*>(context);
        for (unsigned z = 0; z < blockDim.z; ++z)
          for (unsigned y = 0; y < blockDim.y; ++y)
            for (unsigned x = 0; x < blockDim.x; ++x)
              body(make_uint3(blockIndex.x * blockDim.x + x, blockIndex.y * blockDim.y + y,
                              blockIndex.z * blockDim.z + z));
      },
      &threadBody);
  return cudaSuccess;
}

/// Launches a kernel of the program.
///
/// Every kernel comes as a pair: its per-thread body, a `__host__ __device__`
/// function `body(uint3 threadIndex, Params...)`, and its `__global__` kernel
/// `kernel(Params...)`, which only computes the thread's global index and
/// calls the body. With a device, `kernel` is launched with `grid` and
/// `block` on the default stream of the current context, without dynamic
/// shared memory and without synchronising; without one, `body` runs on the
/// CPU for every thread of the grid before this returns.
///
/// Returns the launch status (cudaErrorInvalidConfiguration when the shape
/// cannot be launched); the error is left pending on the device path.
template <typename... Params, typename... Args>
cudaError_t launch(dim3 grid, dim3 block, void (*kernel)(Params...), void (*body)(uint3, Params...), Args&&... args) {
  std::tuple<Params...> parameters(std::forward<Args>(args)...);
  if (hasDevice()) {
    return std::apply(
        [&](Params&... p) {
          void* addresses[] = {static_cast<void*>(&p)..., nullptr};
          return cudaLaunchKernel(reinterpret_cast<void const*>(kernel), grid, block, addresses, 0, nullptr);
        },
        parameters);
  }
  return runOnHost(grid, block, [&](uint3 thread) {
    std::apply([&](Params const&... p) { body(thread, p...); }, parameters);
  });
}

}  // namespace Valdoran::CUDA
