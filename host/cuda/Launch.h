#pragma once

#include "Device.h"

#include <cuda_runtime.h>

#include <tuple>
#include <utility>

namespace Valdoran::CUDA {

/// The status a device would give a launch of this shape: cudaErrorInvalidConfiguration
/// for an empty grid or block, a block of more than 1024 threads or block
/// extents beyond 1024 x 1024 x 64. Lets the CPU mode refuse what a GPU refuses.
cudaError_t checkLaunchShape(dim3 grid, dim3 block);

/// Launches a kernel of the program on the device.
///
/// Every kernel comes as a pair: its per-thread body, a `__host__ __device__`
/// function of the thread's global index and by-value views, and its
/// `__global__` kernel, which only computes that index and calls the body.
/// Here `kernel` is launched with `grid` and `block` on the default stream of
/// the current context, without dynamic shared memory and without
/// synchronising. Without a device the same body runs on the CPU instead,
/// from the kernel's CPU instance (a C++ translation unit, see HostLaunch.h).
///
/// Returns the launch status; the error is left pending.
template <typename... Params, typename... Args>
cudaError_t launchOnDevice(dim3 grid, dim3 block, void (*kernel)(Params...), Args&&... args) {
  std::tuple<Params...> parameters(std::forward<Args>(args)...);
  return std::apply(
      [&](Params&... p) {
        void* addresses[] = {static_cast<void*>(&p)..., nullptr};
        return cudaLaunchKernel(reinterpret_cast<void const*>(kernel), grid, block, addresses, 0, nullptr);
      },
      parameters);
}

}  // namespace Valdoran::CUDA
