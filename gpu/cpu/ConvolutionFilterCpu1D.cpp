// The CPU instance of the one-dimensional convolution, built once per
// instruction set (VALDORAN_CPU_ISA).
//
// A device thread sums the taps of one output element. Here one thread takes
// a whole output row (all x of one (y, z)) and walks the taps in the outer
// loop and the row in the inner one: the elements of a row share their taps
// (along y or z every element has the same valid taps; along x the inner loop
// covers the elements for which the tap lies inside the input), so the inner
// loop is one vector operation per tap. Every element still adds its taps in
// tap order with one fused multiply-add each, as `convolutionFilterThread1D`.

#include "gpu/ConvolutionFilterThread1D.h"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

#include <algorithm>
#include <vector>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// sum[x] = sum[x] + tap * sample(source[x + offset]) for x in [begin, end).
template <typename T>
void addTap(float* __restrict sum, T const* __restrict source, int offset, float tap, int begin, int end) {
#pragma omp simd
  for (int x = begin; x < end; ++x) sum[x] = fusedMultiplyAdd(tap, sampleToFloat(source[x + offset]), sum[x]);
}

template <typename T>
void storeRow(T* __restrict out, float const* __restrict sum, int width) {
#pragma omp simd
  for (int x = 0; x < width; ++x) out[x] = storeFromFloat<T>(sum[x]);
}

/// Elements of a row that one pass over the taps sums at once: their sums
/// stay in vector registers while the taps go by.
constexpr int kBlock = 64;

/// Elements [x0, x0 + Width) of output row (y, z), filtered along y or z.
template <typename T, int Axis, int Width>
void filterBlock(CUDA::KernelBuffer const& in, CUDA::KernelBuffer const& out, float const* taps, int count, int x0,
                 int width, int y, int z) {
  static_assert(Axis != 0, "along x every element has its own taps");
  float sum[Width > 0 ? Width : kBlock] = {};
  int const half = count / 2;
  int const n = extentOnAxis<Axis>(in);
  int const i = Axis == 1 ? y : z;
  int const w = Width > 0 ? Width : width;
  for (int j = half - i > 0 ? half - i : 0; j < count && i + j - half < n; ++j) {
    T const* __restrict const source = &elementAlong<T, Axis>(in, i + j - half, x0, y, z);
    float const tap = taps[j];
#pragma omp simd
    for (int x = 0; x < w; ++x) sum[x] = fusedMultiplyAdd(tap, sampleToFloat(source[x]), sum[x]);
  }
  storeRow(&out.at<T>(x0, y, z), sum, w);
}

/// Output row (y, z), filtered along `Axis`.
template <typename T, int Axis>
void filterRow(CUDA::KernelBuffer const& in, CUDA::KernelBuffer const& out, float const* taps, int count, int y,
               int z) {
  int const width = out.width;
  if constexpr (Axis == 0) {
    thread_local std::vector<float> sums;
    sums.assign(static_cast<std::size_t>(width), 0.0f);
    float* const sum = sums.data();
    int const half = count / 2;
    int const n = in.width;
    T const* const source = &in.at<T>(0, y, z);
    for (int j = 0; j < count; ++j) {
      // Output x reads input x + j - half, which must lie in [0, n).
      int const begin = std::max(0, half - j);
      int const end = std::min(width, n + half - j);
      if (begin < end) addTap(sum, source, j - half, taps[j], begin, end);
    }
    storeRow(&out.at<T>(0, y, z), sum, width);
  } else {
    int x0 = 0;
    for (; x0 + kBlock <= width; x0 += kBlock) filterBlock<T, Axis, kBlock>(in, out, taps, count, x0, width, y, z);
    for (; x0 < width; x0 += kBlock)
      filterBlock<T, Axis, 0>(in, out, taps, count, x0, std::min(kBlock, width - x0), y, z);
  }
}

template <typename T, int Axis>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer in, CUDA::KernelBuffer out, CUDA::KernelBuffer taps) {
  if (cudaError_t status = CUDA::checkLaunchShape(grid, block); status != cudaSuccess) return status;
  float const* const tapValues = &taps.at<float>(0, 0, 0);
  CUDA::forEachRowOnHost(out.height, out.depth,
                         [&](int y, int z) { filterRow<T, Axis>(in, out, tapValues, taps.width, y, z); });
  return cudaSuccess;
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
