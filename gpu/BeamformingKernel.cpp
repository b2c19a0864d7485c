/*
 * Chooses where each beamforming launch runs: on the device when one exists, otherwise through the
 * CPU build of the same kernel, with the same arguments and returned status.
 */
#include "gpu/BeamformingKernel.h"

#include "gpu/cpu/CpuKernels.h"
#include "host/cuda/Device.h"

namespace Valdoran::US::GPU {

cudaError_t launchBeamformingKernel(BeamformingSampleType sampleType, dim3 grid, dim3 block,
                                    BeamformingParameters const& parameters) {
  // The device check is made on every call, not once per process.
  if (CUDA::hasDevice()) return launchBeamformingKernelOnDevice(sampleType, grid, block, parameters);
  return VALDORAN_CPU_KERNEL(beamform)(sampleType, grid, block, parameters);
}

cudaError_t launchReceiveApertureKernel(dim3 grid, dim3 block, BeamformingParameters const& parameters) {
  if (CUDA::hasDevice()) return launchReceiveApertureKernelOnDevice(grid, block, parameters);
  return VALDORAN_CPU_KERNEL(receiveApertures)(grid, block, parameters);
}

}  // namespace Valdoran::US::GPU
