/*
 * Chooses where the channel mapping and transposition runs: on the device when one is present,
 * otherwise in the CPU build of the same kernel body, with identical arguments.
 */
#include "MapChannelsAndTransposeKernel.h"

#include "gpu/cpu/CpuKernels.h"
#include "host/cuda/Device.h"

namespace Valdoran::US::GPU {

// The types accepted are float or signed 16-bit with one or two channels, which gives the four
// pixel types float, short, float2 and short2.
bool hasMapChannelsAndTransposeInstance(PixelType type, int channels) {
  return (type == PixelType::Float || type == PixelType::Short) && (channels == 1 || channels == 2);
}

cudaError_t launchMapChannelsAndTransposeKernel(PixelType type, int channels, dim3 grid, dim3 block,
                                                CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                                                CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis,
                                                int slowTimeAxis) {
  if (CUDA::hasDevice())
    return launchMapChannelsAndTransposeKernelOnDevice(type, channels, grid, block, input, output, channelMap,
                                                       channelsAxis, fastTimeAxis, slowTimeAxis);
  return VALDORAN_CPU_KERNEL(mapChannelsAndTranspose)(type, channels, grid, block, input, output, channelMap,
                                                      channelsAxis, fastTimeAxis, slowTimeAxis);
}

}  // namespace Valdoran::US::GPU
