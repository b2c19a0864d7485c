#pragma once

#include "host/cuda/KernelBuffer.h"
#include "host/image/PixelType.h"

#include <cuda_runtime.h>

namespace Valdoran::US::GPU {

/// True when a demodulation kernel instance serves images of `type`: signed
/// 16-bit, float, and half float (held as float on the device).
bool hasDemodulationInstance(PixelType type);

/// Launches the demodulation instance for `type` along `axis` (0, 1 or 2)
/// with the given shape on the default stream, or runs it on the CPU without
/// a device. Returns the status of the launch (the pending error on a
/// device); cudaErrorInvalidValue, without launching, for a type or axis
/// without an instance.
cudaError_t launchDemodulationKernel(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                     CUDA::KernelBuffer out, CUDA::KernelBuffer mix, CUDA::KernelBuffer taps,
                                     int decimation);

/// The device half of `launchDemodulationKernel` (DemodulationKernel.cu).
cudaError_t launchDemodulationKernelOnDevice(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                             CUDA::KernelBuffer out, CUDA::KernelBuffer mix,
                                             CUDA::KernelBuffer taps, int decimation);

}  // namespace Valdoran::US::GPU
