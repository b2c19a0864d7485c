#pragma once

#include <cuda_runtime.h>

#include <string_view>

namespace Valdoran::CUDA::Utils {

/// Logs a failed CUDA status at error level under the category "CUDA", with
/// its name, its description and `what` when given. Success logs nothing.
/// Never throws. Returns true when `status` is an error.
bool printError(cudaError_t status, std::string_view what = {});

/// Takes the pending error of the calling thread off the runtime (so that
/// later checks start clean) and returns it; cudaSuccess without a device.
cudaError_t clearError();

/// True when the calling thread has a current CUDA context. Asks the driver
/// (`cuCtxGetCurrent`, reached through the runtime's entry-point query, as
/// this process never links the driver library); a driver that cannot be
/// reached counts as "no current context".
bool hasCurrentContext();

/// Makes sure the calling thread works in a context: when it has none, the
/// primary context of device 0 is retained and made current. Does nothing
/// without a device, where work runs on the CPU.
void ensureContext();

}  // namespace Valdoran::CUDA::Utils
