// The CPU instance of delay-and-sum beamforming, built once per instruction
// set (VALDORAN_CPU_ISA).

#include "gpu/BeamformingKernel.cuh"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

template <typename T>
cudaError_t run(dim3 grid, dim3 block, BeamformingParameters const& p) {
  return CUDA::runOnHost(grid, block, [&](uint3 voxel) { beamformVoxel<T>(voxel, p); });
}

}  // namespace

cudaError_t beamform(BeamformingSampleType sampleType, dim3 grid, dim3 block, BeamformingParameters const& p) {
  switch (sampleType) {
    case BeamformingSampleType::Float: return run<float>(grid, block, p);
    case BeamformingSampleType::Float2: return run<float2>(grid, block, p);
    case BeamformingSampleType::Short: return run<short>(grid, block, p);
    case BeamformingSampleType::Short2: return run<short2>(grid, block, p);
  }
  return cudaErrorInvalidValue;
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
