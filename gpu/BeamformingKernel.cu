#include "gpu/BeamformingKernel.h"

#include "host/cuda/DeviceVector.cuh"
#include "host/cuda/Launch.h"

namespace Valdoran::US::GPU {
namespace {

/// The kernel's per-thread work with the kernel's parameters.
template <typename T>
__host__ __device__ void beamformingThread(uint3 voxel, CUDA::KernelBuffer input, CUDA::KernelBuffer samplePositions,
                                           CUDA::KernelBuffer output, EventInfo const* events,
                                           float3 const* elementPositions, int elementCount,
                                           CUDA::KernelBuffer elementToChannelMap, float fNumber,
                                           float outputValueScaling, float pitch, BeamformerType beamformerType,
                                           Workmode workmode, int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  BeamformingParameters const p{input,   samplePositions,    output, events, elementPositions, elementCount,
                                elementToChannelMap, fNumber, outputValueScaling, pitch, beamformerType,
                                workmode, channelsAxis, fastTimeAxis, slowTimeAxis};
  beamformVoxel<T>(voxel, p);
}

}  // namespace

/// Delay-and-sum beamforming, one thread per output voxel.
template <typename T>
__global__ void beamformingKernel(CUDA::KernelBuffer input, CUDA::KernelBuffer samplePositions,
                                  CUDA::KernelBuffer output, EventInfo const* events, float3 const* elementPositions,
                                  int elementCount, CUDA::KernelBuffer elementToChannelMap, float fNumber,
                                  float outputValueScaling, float pitch, BeamformerType beamformerType,
                                  Workmode workmode, int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  uint3 const voxel = make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                                 blockIdx.z * blockDim.z + threadIdx.z);
  beamformingThread<T>(voxel, input, samplePositions, output, events, elementPositions, elementCount,
                       elementToChannelMap, fNumber, outputValueScaling, pitch, beamformerType, workmode, channelsAxis,
                       fastTimeAxis, slowTimeAxis);
}

namespace {

template <typename T>
cudaError_t launchInstance(dim3 grid, dim3 block, BeamformingParameters const& p) {
  return CUDA::launchOnDevice(grid, block, &beamformingKernel<T>, p.input, p.samplePositions, p.output, p.events,
                              p.elementPositions, p.elementCount, p.elementToChannelMap, p.fNumber,
                              p.outputValueScaling, p.pitch, p.beamformerType, p.workmode, p.channelsAxis,
                              p.fastTimeAxis, p.slowTimeAxis);
}

}  // namespace

cudaError_t launchBeamformingKernelOnDevice(BeamformingSampleType sampleType, dim3 grid, dim3 block,
                                            BeamformingParameters const& parameters) {
  switch (sampleType) {
    case BeamformingSampleType::Float: return launchInstance<float>(grid, block, parameters);
    case BeamformingSampleType::Float2: return launchInstance<float2>(grid, block, parameters);
    case BeamformingSampleType::Short: return launchInstance<short>(grid, block, parameters);
    case BeamformingSampleType::Short2: return launchInstance<short2>(grid, block, parameters);
  }
  return cudaErrorInvalidValue;
}

}  // namespace Valdoran::US::GPU

// The beamformer's uploads: event records and element positions.
template class Valdoran::CUDA::DeviceVector<Valdoran::US::GPU::EventInfo>;
template class Valdoran::CUDA::DeviceVector<float3>;
