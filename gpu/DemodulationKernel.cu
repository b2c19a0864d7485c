#include "DemodulationKernel.h"

#include "DemodulationThread.h"

#include "host/cuda/Launch.h"

namespace Valdoran::US::GPU {
namespace {

template <typename T, int Axis>
__global__ void demodulationKernel(CUDA::KernelBuffer in, CUDA::KernelBuffer out, CUDA::KernelBuffer mix,
                                   CUDA::KernelBuffer taps, int decimation) {
  uint3 const thread = make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                                  blockIdx.z * blockDim.z + threadIdx.z);
  demodulationThread<T, Axis>(thread, in, out, mix, taps, decimation);
}

template <typename T, int Axis>
cudaError_t launchInstance(dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                           CUDA::KernelBuffer mix, CUDA::KernelBuffer taps, int decimation) {
  CUDA::launchOnDevice(grid, block, &demodulationKernel<T, Axis>, in, out, mix, taps, decimation);
  // A device reports asynchronous launch failures through the pending error.
  return cudaPeekAtLastError();
}

template <typename T>
cudaError_t launchAlong(int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                        CUDA::KernelBuffer mix, CUDA::KernelBuffer taps, int decimation) {
  switch (axis) {
    case 0: return launchInstance<T, 0>(grid, block, in, out, mix, taps, decimation);
    case 1: return launchInstance<T, 1>(grid, block, in, out, mix, taps, decimation);
    case 2: return launchInstance<T, 2>(grid, block, in, out, mix, taps, decimation);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace

cudaError_t launchDemodulationKernelOnDevice(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                             CUDA::KernelBuffer out, CUDA::KernelBuffer mix,
                                             CUDA::KernelBuffer taps, int decimation) {
  switch (type) {
    case PixelType::Short: return launchAlong<short>(axis, grid, block, in, out, mix, taps, decimation);
    case PixelType::Float:
    case PixelType::HalfFloat: return launchAlong<float>(axis, grid, block, in, out, mix, taps, decimation);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace Valdoran::US::GPU
