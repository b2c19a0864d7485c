#include "gpu/BeamformingKernel.h"

#include "host/cuda/DeviceVector.cuh"
#include "host/cuda/Launch.h"

namespace Valdoran::US::GPU {
namespace {

__device__ inline uint3 globalThreadIndex() {
  return make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                    blockIdx.z * blockDim.z + threadIdx.z);
}

}  // namespace

/// Delay-and-sum beamforming, one thread per output voxel.
template <typename T>
__global__ void beamformingKernel(BeamformingParameters p) {
  beamformVoxel<T>(globalThreadIndex(), p);
}

/// The receive apertures, one thread per pixel and aperture slot.
__global__ void receiveApertureKernel(BeamformingParameters p) { receiveApertureThread(globalThreadIndex(), p); }

cudaError_t launchBeamformingKernelOnDevice(BeamformingSampleType sampleType, dim3 grid, dim3 block,
                                            BeamformingParameters const& parameters) {
  switch (sampleType) {
    case BeamformingSampleType::Float: return CUDA::launchOnDevice(grid, block, &beamformingKernel<float>, parameters);
    case BeamformingSampleType::Float2:
      return CUDA::launchOnDevice(grid, block, &beamformingKernel<float2>, parameters);
    case BeamformingSampleType::Short: return CUDA::launchOnDevice(grid, block, &beamformingKernel<short>, parameters);
    case BeamformingSampleType::Short2:
      return CUDA::launchOnDevice(grid, block, &beamformingKernel<short2>, parameters);
  }
  return cudaErrorInvalidValue;
}

cudaError_t launchReceiveApertureKernelOnDevice(dim3 grid, dim3 block, BeamformingParameters const& parameters) {
  return CUDA::launchOnDevice(grid, block, &receiveApertureKernel, parameters);
}

}  // namespace Valdoran::US::GPU

// The beamformer's uploads: event records, element positions, window weights
// and receive apertures.
template class Valdoran::CUDA::DeviceVector<Valdoran::US::GPU::EventInfo>;
template class Valdoran::CUDA::DeviceVector<float3>;
template class Valdoran::CUDA::DeviceVector<float>;
template class Valdoran::CUDA::DeviceVector<int2>;
