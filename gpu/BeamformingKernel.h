#pragma once

#include "gpu/BeamformingKernel.cuh"

#include <cuda_runtime.h>

namespace Valdoran::US::GPU {

/// The sample types of the kernel's four instances.
enum class BeamformingSampleType { Float, Float2, Short, Short2 };

/// Launches the instance of `beamformingKernel` for `sampleType` with `grid`
/// and `block` on the default stream of the current context (on the CPU over
/// the whole grid without a device). Returns the launch status.
cudaError_t launchBeamformingKernel(BeamformingSampleType sampleType, dim3 grid, dim3 block,
                                    BeamformingParameters const& parameters);

/// Launches `receiveApertureKernel` over `parameters.apertures` (one thread
/// per pixel and slot), on the device or, without one, on the CPU.
cudaError_t launchReceiveApertureKernel(dim3 grid, dim3 block, BeamformingParameters const& parameters);

/// The device halves of the launches (BeamformingKernel.cu).
cudaError_t launchBeamformingKernelOnDevice(BeamformingSampleType sampleType, dim3 grid, dim3 block,
                                            BeamformingParameters const& parameters);
cudaError_t launchReceiveApertureKernelOnDevice(dim3 grid, dim3 block, BeamformingParameters const& parameters);

}  // namespace Valdoran::US::GPU
