/*
 * Dispatches the one-dimensional convolution to the device or, without one, to the CPU build of
 * the same kernel, and names the pixel types that have an instance.
 */
#include "ConvolutionFilterKernel1D.h"

#include "gpu/cpu/CpuKernels.h"
#include "host/cuda/Device.h"

namespace Valdoran::US::GPU {

bool hasConvolutionFilterInstance(PixelType type) {
  switch (type) {
    case PixelType::Char:
    case PixelType::UChar:
    case PixelType::Short:
    case PixelType::UShort:
    case PixelType::Int:
    case PixelType::UInt:
    case PixelType::Float:
    case PixelType::HalfFloat: return true;
    // Every other pixel type is reported as having no instance, so `convolutionFilter1D` refuses
    // it before any launch.
    default: return false;
  }
}

cudaError_t launchConvolutionFilterKernel1D(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                           CUDA::KernelBuffer out, CUDA::KernelBuffer taps) {
  if (CUDA::hasDevice()) return launchConvolutionFilterKernel1DOnDevice(type, axis, grid, block, in, out, taps);
  return VALDORAN_CPU_KERNEL(convolutionFilter1D)(type, axis, grid, block, in, out, taps);
}

}  // namespace Valdoran::US::GPU
