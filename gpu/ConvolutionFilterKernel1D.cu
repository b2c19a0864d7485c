#include "ConvolutionFilterKernel1D.h"

#include "ConvolutionFilterThread1D.h"

#include "host/cuda/Launch.h"

namespace Valdoran::US::GPU {
namespace {

template <typename T, typename Tap, int Axis>
__global__ void convolutionFilterKernel1D(CUDA::KernelBuffer in, CUDA::KernelBuffer out, CUDA::KernelBuffer taps) {
  uint3 const thread = make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                                  blockIdx.z * blockDim.z + threadIdx.z);
  convolutionFilterThread1D<T, Tap, Axis>(thread, in, out, taps);
}

template <typename T, int Axis>
cudaError_t launchInstance(dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                           CUDA::KernelBuffer taps) {
  CUDA::launchOnDevice(grid, block, &convolutionFilterKernel1D<T, float, Axis>, in, out, taps);
  // A device reports asynchronous launch failures through the pending error.
  return cudaPeekAtLastError();
}

template <typename T>
cudaError_t launchAlong(int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                        CUDA::KernelBuffer taps) {
  switch (axis) {
    case 0: return launchInstance<T, 0>(grid, block, in, out, taps);
    case 1: return launchInstance<T, 1>(grid, block, in, out, taps);
    case 2: return launchInstance<T, 2>(grid, block, in, out, taps);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace

cudaError_t launchConvolutionFilterKernel1DOnDevice(PixelType type, int axis, dim3 grid, dim3 block,
                                                   CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                                                   CUDA::KernelBuffer taps) {
  switch (type) {
    case PixelType::Char: return launchAlong<char>(axis, grid, block, in, out, taps);
    case PixelType::UChar: return launchAlong<unsigned char>(axis, grid, block, in, out, taps);
    case PixelType::Short: return launchAlong<short>(axis, grid, block, in, out, taps);
    case PixelType::UShort: return launchAlong<unsigned short>(axis, grid, block, in, out, taps);
    case PixelType::Int: return launchAlong<int>(axis, grid, block, in, out, taps);
    case PixelType::UInt: return launchAlong<unsigned int>(axis, grid, block, in, out, taps);
    case PixelType::Float:
    case PixelType::HalfFloat: return launchAlong<float>(axis, grid, block, in, out, taps);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace Valdoran::US::GPU
