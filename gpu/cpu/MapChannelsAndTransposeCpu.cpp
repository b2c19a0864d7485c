// The CPU instance of the channel mapping and transposition, built once per
// instruction set (VALDORAN_CPU_ISA).

#include "gpu/MapChannelsAndTransposeThread.h"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

template <typename T>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  return CUDA::runOnHost(grid, block, [&](uint3 thread) {
    mapChannelsAndTransposeThread<T>(thread, input, output, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis);
  });
}

}  // namespace

cudaError_t mapChannelsAndTranspose(PixelType type, int channels, dim3 grid, dim3 block, CUDA::KernelBuffer input,
                                    CUDA::KernelBuffer output, CUDA::KernelBuffer channelMap, int channelsAxis,
                                    int fastTimeAxis, int slowTimeAxis) {
  auto const runFor = [&](auto element) {
    using T = decltype(element);
    return run<T>(grid, block, input, output, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis);
  };
  if (type == PixelType::Float && channels == 1) return runFor(float{});
  if (type == PixelType::Float && channels == 2) return runFor(float2{});
  if (type == PixelType::Short && channels == 1) return runFor(short{});
  if (type == PixelType::Short && channels == 2) return runFor(short2{});
  return cudaErrorInvalidValue;
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
