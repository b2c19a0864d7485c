/*
 * Dispatches IQ demodulation to the device or, without one, to the CPU build of the same kernel,
 * passing the mixing signal, taps and decimation on unchanged.
 */
#include "DemodulationKernel.h"

#include "gpu/cpu/CpuKernels.h"
#include "host/cuda/Device.h"

namespace Valdoran::US::GPU {

bool hasDemodulationInstance(PixelType type) {
  // Unsigned, 8-bit and 32-bit integer images get false here.
  return type == PixelType::Short || type == PixelType::Float || type == PixelType::HalfFloat;
}

cudaError_t launchDemodulationKernel(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                     CUDA::KernelBuffer out, CUDA::KernelBuffer mix, CUDA::KernelBuffer taps,
                                     int decimation) {
  if (CUDA::hasDevice())
    return launchDemodulationKernelOnDevice(type, axis, grid, block, in, out, mix, taps, decimation);
  return VALDORAN_CPU_KERNEL(demodulate)(type, axis, grid, block, in, out, mix, taps, decimation);
}

}  // namespace Valdoran::US::GPU
