#include "MapChannelsAndTransposeKernel.h"

#include "MapChannelsAndTransposeThread.h"

#include "host/cuda/Launch.h"

namespace Valdoran::US::GPU {

/// One thread per output element; see `mapChannelsAndTransposeThread`.
template <typename T>
__global__ void mapChannelsAndTransposeKernel(CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                                              CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis,
                                              int slowTimeAxis) {
  uint3 const thread = make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                                  blockIdx.z * blockDim.z + threadIdx.z);
  mapChannelsAndTransposeThread<T>(thread, input, output, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis);
}

namespace {

template <typename T>
cudaError_t launchInstance(dim3 grid, dim3 block, CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                           CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  CUDA::launchOnDevice(grid, block, &mapChannelsAndTransposeKernel<T>, input, output, channelMap, channelsAxis,
                       fastTimeAxis, slowTimeAxis);
  // A device reports launch failures through the pending error.
  return cudaGetLastError();
}

}  // namespace

cudaError_t launchMapChannelsAndTransposeKernelOnDevice(PixelType type, int channels, dim3 grid, dim3 block,
                                                        CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                                                        CUDA::KernelBuffer channelMap, int channelsAxis,
                                                        int fastTimeAxis, int slowTimeAxis) {
  auto const run = [&](auto element) {
    using T = decltype(element);
    return launchInstance<T>(grid, block, input, output, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis);
  };
  if (type == PixelType::Float && channels == 1) return run(float{});
  if (type == PixelType::Float && channels == 2) return run(float2{});
  if (type == PixelType::Short && channels == 1) return run(short{});
  if (type == PixelType::Short && channels == 2) return run(short2{});
  return cudaErrorInvalidValue;
}

}  // namespace Valdoran::US::GPU
