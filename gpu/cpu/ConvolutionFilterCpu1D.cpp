// The CPU instance of the one-dimensional convolution, built once per
// instruction set (VALDORAN_CPU_ISA).

#include "gpu/ConvolutionFilterThread1D.h"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

template <typename T, int Axis>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out, CUDA::KernelBuffer taps) {
  return CUDA::runOnHost(grid, block,
                         [&](uint3 thread) { convolutionFilterThread1D<T, float, Axis>(thread, in, out, taps); });
}

template <typename T>
cudaError_t runAlong(int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                     CUDA::KernelBuffer taps) {
  switch (axis) {
    case 0: return run<T, 0>(grid, block, in, out, taps);
    case 1: return run<T, 1>(grid, block, in, out, taps);
    case 2: return run<T, 2>(grid, block, in, out, taps);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace

cudaError_t convolutionFilter1D(PixelType type, int axis, dim3 grid, dim3 block, CUDA::KernelBuffer in,
                                CUDA::KernelBuffer out, CUDA::KernelBuffer taps) {
  switch (type) {
    case PixelType::Char: return runAlong<char>(axis, grid, block, in, out, taps);
    case PixelType::UChar: return runAlong<unsigned char>(axis, grid, block, in, out, taps);
    case PixelType::Short: return runAlong<short>(axis, grid, block, in, out, taps);
    case PixelType::UShort: return runAlong<unsigned short>(axis, grid, block, in, out, taps);
    case PixelType::Int: return runAlong<int>(axis, grid, block, in, out, taps);
    case PixelType::UInt: return runAlong<unsigned int>(axis, grid, block, in, out, taps);
    case PixelType::Float:
    case PixelType::HalfFloat: return runAlong<float>(axis, grid, block, in, out, taps);
    default: return cudaErrorInvalidValue;
  }
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
