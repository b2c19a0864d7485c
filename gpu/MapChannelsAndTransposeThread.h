#pragma once

#include "host/cuda/KernelBuffer.h"

#include <cuda_runtime.h>

namespace Valdoran::US::GPU {

/// The work of one thread of the channel mapping and transposition. The
/// thread (x, y, z) = `thread` writes output element (x, y, z): x the output
/// channel, y the sample, z the event. It reads the input channel
/// m = channelMap(x, z) and copies the input element whose channel, fast-time
/// and slow-time coordinates (on the image axes `channelsAxis`,
/// `fastTimeAxis` and `slowTimeAxis` of the input) are m, y and z, bit for
/// bit. Where the map has no entry (x or z outside it, or an unmapped entry
/// such as -1) or the input has no such element, the output is the zero of T.
/// Threads outside the output do nothing.
///
/// T is the whole pixel: float or short for one channel, float2 or short2
/// for two.
template <typename T>
__host__ __device__ void mapChannelsAndTransposeThread(uint3 thread, CUDA::KernelBuffer input,
                                                       CUDA::KernelBuffer output, CUDA::KernelBuffer channelMap,
                                                       int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  if (thread.x >= static_cast<unsigned>(output.width) || thread.y >= static_cast<unsigned>(output.height) ||
      thread.z >= static_cast<unsigned>(output.depth))
    return;
  int const x = static_cast<int>(thread.x);
  int const y = static_cast<int>(thread.y);
  int const z = static_cast<int>(thread.z);

  T value{};
  if (x < channelMap.width && z < channelMap.height) {
    int position[3] = {0, 0, 0};
    position[channelsAxis] = channelMap.at<int>(x, z);
    position[fastTimeAxis] = y;
    position[slowTimeAxis] = z;
    if (input.contains(position[0], position[1], position[2]))
      value = input.at<T>(position[0], position[1], position[2]);
  }
  output.at<T>(x, y, z) = value;
}

}  // namespace Valdoran::US::GPU
