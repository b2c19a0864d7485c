#pragma once

#include "host/cuda/KernelBuffer.h"
#include "host/image/PixelType.h"

#include <cuda_runtime.h>

namespace Valdoran::US::GPU {

/// True when a convolution kernel instance serves images of `type`: the
/// 8-, 16- and 32-bit integers, float, and half float (held as float on the
/// device, so the float instance serves it).
bool hasConvolutionFilterInstance(PixelType type);

/// Launches the convolution instance for `type` along `axis` (0, 1 or 2)
/// with the given shape on the default stream, or runs it on the CPU without
/// a device. Returns the status of the launch (the pending error on a
/// device); cudaErrorInvalidValue, without launching, for a type or axis
/// without an instance.
cudaError_t launchConvolutionFilterKernel1D(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                           CUDA::KernelBuffer out, CUDA::KernelBuffer taps);

/// The device half of `launchConvolutionFilterKernel1D` (ConvolutionFilterKernel1D.cu).
cudaError_t launchConvolutionFilterKernel1DOnDevice(PixelType type, int axis, dim3 grid, dim3 block,
                                                   CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                                                   CUDA::KernelBuffer taps);

}  // namespace Valdoran::US::GPU
