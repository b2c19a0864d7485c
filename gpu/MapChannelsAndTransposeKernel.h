#pragma once

#include "host/cuda/KernelBuffer.h"
#include "host/image/PixelType.h"

#include <cuda_runtime.h>

namespace Valdoran::US::GPU {

/// True when a kernel instance serves images of `type` with `channels`
/// channels: float and signed 16-bit, with one or two channels.
bool hasMapChannelsAndTransposeInstance(PixelType type, int channels);

/// Launches `mapChannelsAndTransposeKernel` for `type` and `channels` with
/// the given shape on the default stream, or runs its body on the CPU without
/// a device. Returns the status of the launch (the pending error on a
/// device); cudaErrorInvalidValue, without launching, for images that no
/// instance serves.
cudaError_t launchMapChannelsAndTransposeKernel(PixelType type, int channels, dim3 grid, dim3 block,
                                                CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                                                CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis,
                                                int slowTimeAxis);

/// The device half of `launchMapChannelsAndTransposeKernel` (MapChannelsAndTransposeKernel.cu).
cudaError_t launchMapChannelsAndTransposeKernelOnDevice(PixelType type, int channels, dim3 grid, dim3 block,
                                                        CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                                                        CUDA::KernelBuffer channelMap, int channelsAxis,
                                                        int fastTimeAxis, int slowTimeAxis);

}  // namespace Valdoran::US::GPU
