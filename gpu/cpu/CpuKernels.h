#pragma once

#include "gpu/BeamformingKernel.h"

#include "host/cuda/CpuIsa.h"
#include "host/cuda/KernelBuffer.h"
#include "host/image/PixelType.h"

#include <cuda_runtime.h>

#include <cstddef>

/// The CPU instances of the kernels: what runs, without a device, in place of
/// each launch, over the same per-thread bodies (the .cuh and *Thread.h
/// headers) compiled as C++. The sources in gpu/cpu/ are built once per
/// instruction set (CUDA::CpuIsa), each into the namespace of its set; every
/// function returns what the launch would (the shape check's status, or
/// cudaErrorInvalidValue for types and axes without an instance).
/// `beamformingWindowWeightsWritten` counts the window weights that the
/// instance's beamforming has written into its tables (PaddedWindowTable)
/// since the program started: what the frames' windows have cost.
namespace Valdoran::US::GPU::CpuKernels {

#define VALDORAN_CPU_KERNELS_OF_ONE_ISA                                                                               \
  cudaError_t beamform(BeamformingSampleType sampleType, dim3 grid, dim3 block,                                      \
                       BeamformingParameters const& parameters);                                                     \
  cudaError_t receiveApertures(dim3 grid, dim3 block, BeamformingParameters const& parameters);                      \
  std::size_t beamformingWindowWeightsWritten();                                                                     \
  cudaError_t convolutionFilter1D(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,             \
                                  CUDA::KernelBuffer out, CUDA::KernelBuffer taps);                                   \
  cudaError_t demodulate(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,                      \
                         CUDA::KernelBuffer out, CUDA::KernelBuffer mix, CUDA::KernelBuffer taps, int decimation);    \
  cudaError_t mapChannelsAndTranspose(PixelType type, int channels, dim3 grid, dim3 block, CUDA::KernelBuffer input,  \
                                      CUDA::KernelBuffer output, CUDA::KernelBuffer channelMap, int channelsAxis,     \
                                      int fastTimeAxis, int slowTimeAxis);

namespace baseline {
VALDORAN_CPU_KERNELS_OF_ONE_ISA
}
#if defined(VALDORAN_CPU_ISA_VARIANTS)
namespace x86_64_v3 {
VALDORAN_CPU_KERNELS_OF_ONE_ISA
}
namespace x86_64_v4 {
VALDORAN_CPU_KERNELS_OF_ONE_ISA
}
#endif
#undef VALDORAN_CPU_KERNELS_OF_ONE_ISA

}  // namespace Valdoran::US::GPU::CpuKernels

/// The instance of CpuKernels::`function` for the instruction set this
/// processor runs (CUDA::cpuIsa()).
#if defined(VALDORAN_CPU_ISA_VARIANTS)
#define VALDORAN_CPU_KERNEL(function)                                                                   \
  ::Valdoran::CUDA::forCpuIsa(&::Valdoran::US::GPU::CpuKernels::baseline::function,                    \
                              &::Valdoran::US::GPU::CpuKernels::x86_64_v3::function,                   \
                              &::Valdoran::US::GPU::CpuKernels::x86_64_v4::function)
#else
#define VALDORAN_CPU_KERNEL(function) (&::Valdoran::US::GPU::CpuKernels::baseline::function)
#endif
