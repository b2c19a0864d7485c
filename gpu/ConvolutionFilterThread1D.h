#pragma once

#include "KernelSample.h"

#include "host/cuda/KernelBuffer.h"

namespace Valdoran::US::GPU {

/// Coordinate of (x, y, z) on `Axis`.
template <int Axis>
__host__ __device__ inline int onAxis(int x, int y, int z) {
  static_assert(Axis >= 0 && Axis <= 2, "axis 0, 1 or 2");
  return Axis == 0 ? x : (Axis == 1 ? y : z);
}

/// Extent of a view along `Axis`.
template <int Axis>
__host__ __device__ inline int extentOnAxis(CUDA::KernelBuffer const& view) {
  return onAxis<Axis>(view.width, view.height, view.depth);
}

/// The element of `view` at (x, y, z) with the coordinate on `Axis` replaced by `s`.
template <typename T, int Axis>
__host__ __device__ inline T& elementAlong(CUDA::KernelBuffer const& view, int s, int x, int y, int z) {
  return view.at<T>(Axis == 0 ? s : x, Axis == 1 ? s : y, Axis == 2 ? s : z);
}

/// The work of one thread of the one-dimensional convolution: output pixel
/// (x, y, z) = `thread` gets sum over j of taps[j] * in(i + j - h) along
/// `Axis`, i being the pixel's coordinate on the axis, K the tap count and
/// h = K / 2. Samples outside the input count as zero; the sums near the
/// edges are not renormalised. One fused multiply-add per tap, in tap order,
/// in single precision; the sum is stored by `storeFromFloat`. Threads
/// outside the output do nothing.
///
/// Every pixel is one element of type T: the images have one channel.
template <typename T, typename Tap, int Axis>
__host__ __device__ void convolutionFilterThread1D(uint3 thread, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                                                   CUDA::KernelBuffer taps) {
  static_assert(sizeof(Tap) == sizeof(float), "the taps and the sum are single precision");
  if (thread.x >= static_cast<unsigned>(out.width) || thread.y >= static_cast<unsigned>(out.height) ||
      thread.z >= static_cast<unsigned>(out.depth))
    return;
  int const x = static_cast<int>(thread.x);
  int const y = static_cast<int>(thread.y);
  int const z = static_cast<int>(thread.z);
  int const count = taps.width;
  int const half = count / 2;
  int const i = onAxis<Axis>(x, y, z);
  int const n = extentOnAxis<Axis>(in);

  Tap sum = 0.0f;
  for (int j = half - i > 0 ? half - i : 0; j < count && i + j - half < n; ++j) {
    float const sample = sampleToFloat(elementAlong<T, Axis>(in, i + j - half, x, y, z));
    sum = fusedMultiplyAdd(taps.at<Tap>(j, 0, 0), sample, sum);
  }
  out.at<T>(x, y, z) = storeFromFloat<T>(sum);
}

}  // namespace Valdoran::US::GPU
