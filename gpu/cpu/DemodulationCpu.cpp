// The CPU instance of the IQ demodulation, built once per instruction set
// (VALDORAN_CPU_ISA).
//
// Along y or z, the elements of an output row (all x of one (y, z)) share
// their centre sample, mixing values and taps: one thread takes the row and
// walks the taps in the outer loop and the row in the inner one, one vector
// operation per tap. Every element still sums its taps in tap order with the
// operations of `demodulationThread`. Along x, where every element has its
// own centre, the body runs per element.

#include "gpu/DemodulationThread.h"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

#include <algorithm>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// Elements of a row that one pass over the taps sums at once: their sums
/// stay in vector registers while the taps go by.
constexpr int kBlock = 32;

/// Elements [x0, x0 + Width) of output row (y, z), demodulated along `Axis`
/// (1 or 2); Width 0: `width` elements, fewer than a block.
template <typename T, int Axis, int Width>
void demodulateBlock(CUDA::KernelBuffer const& in, CUDA::KernelBuffer const& out, CUDA::KernelBuffer const& mix,
                     CUDA::KernelBuffer const& taps, int decimation, int x0, int width, int y, int z) {
  float inPhase[Width > 0 ? Width : kBlock] = {};
  float quadrature[Width > 0 ? Width : kBlock] = {};
  int const w = Width > 0 ? Width : width;
  int const centre = (Axis == 1 ? y : z) * decimation;
  int const count = taps.width;
  int const half = count / 2;
  int const n = extentOnAxis<Axis>(in);
  for (int j = half - centre > 0 ? half - centre : 0; j < count && centre + j - half < n; ++j) {
    int const s = centre + j - half;
    T const* __restrict const source = &elementAlong<T, Axis>(in, s, x0, y, z);
    float const* mixer = &mix.at<float>(s, 0, 0);
    float const mix0 = mixer[0];
    float const mix1 = mixer[1];
    float const tap = taps.at<float>(j, 0, 0);
#pragma omp simd
    for (int x = 0; x < w; ++x) {
      float const sample = sampleToFloat(source[x]);
      inPhase[x] = fusedMultiplyAdd(multiplyRounded(mix0, sample), tap, inPhase[x]);
      quadrature[x] = fusedMultiplyAdd(multiplyRounded(mix1, sample), tap, quadrature[x]);
    }
  }
  T* __restrict const target = &out.at<T>(x0, y, z);
#pragma omp simd
  for (int x = 0; x < w; ++x) {
    target[2 * x] = storeFromFloat<T>(inPhase[x]);
    target[2 * x + 1] = storeFromFloat<T>(quadrature[x]);
  }
}

/// Output row (y, z) demodulated along `Axis` (1 or 2).
template <typename T, int Axis>
void demodulateRow(CUDA::KernelBuffer const& in, CUDA::KernelBuffer const& out, CUDA::KernelBuffer const& mix,
                   CUDA::KernelBuffer const& taps, int decimation, int y, int z) {
  int const width = out.width;
  int x0 = 0;
  for (; x0 + kBlock <= width; x0 += kBlock)
    demodulateBlock<T, Axis, kBlock>(in, out, mix, taps, decimation, x0, width, y, z);
  for (; x0 < width; x0 += kBlock)
    demodulateBlock<T, Axis, 0>(in, out, mix, taps, decimation, x0, std::min(kBlock, width - x0), y, z);
}

template <typename T, int Axis>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out, CUDA::KernelBuffer mix,
                CUDA::KernelBuffer taps, int decimation) {
  if constexpr (Axis == 0) {
    return CUDA::runOnHost(
        grid, block, [&](uint3 thread) { demodulationThread<T, Axis>(thread, in, out, mix, taps, decimation); });
  } else {
    if (cudaError_t status = CUDA::checkLaunchShape(grid, block); status != cudaSuccess) return status;
    CUDA::forEachRowOnHost(out.height, out.depth, [&](int y, int z) {
      demodulateRow<T, Axis>(in, out, mix, taps, decimation, y, z);
    });
    return cudaSuccess;
  }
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
