// The CPU instance of the IQ demodulation, built once per instruction set
// (VALDORAN_CPU_ISA).

#include "gpu/DemodulationThread.h"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

template <typename T, int Axis>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out, CUDA::KernelBuffer mix,
                CUDA::KernelBuffer taps, int decimation) {
  return CUDA::runOnHost(
      grid, block, [&](uint3 thread) { demodulationThread<T, Axis>(thread, in, out, mix, taps, decimation); });
}

template <typename T>
cudaError_t runAlong(int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                     CUDA::KernelBuffer mix, CUDA::KernelBuffer taps, int decimation) {
  switch (axis) {
    case 0: return run<T, 0>(grid, block, in, out, mix, taps, decimation);
    case 1: return run<T, 1>(grid, block, in, out, mix, taps, decimation);
    case 2: return run<T, 2>(grid, block, in, out, mix, taps, decimation);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace

cudaError_t demodulate(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                       CUDA::KernelBuffer mix, CUDA::KernelBuffer taps, int decimation) {
  switch (type) {
    case PixelType::Short: return runAlong<short>(axis, grid, block, in, out, mix, taps, decimation);
    case PixelType::Float:
    case PixelType::HalfFloat: return runAlong<float>(axis, grid, block, in, out, mix, taps, decimation);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
