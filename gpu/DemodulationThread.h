#pragma once

#include "ConvolutionFilterThread1D.h"
#include "KernelSample.h"

#include "host/cuda/KernelBuffer.h"

namespace Valdoran::US::GPU {

/// The work of one thread of the IQ demodulation: output pixel (x, y, z) =
/// `thread`, i its coordinate on `Axis`, is centred on input sample
/// c = i * decimation. With K taps and h = K / 2 it sums, over the taps whose
/// sample s = c + j - h lies inside the input,
///   I += (mix0(s) * in(s)) * taps[j],  Q += (mix1(s) * in(s)) * taps[j],
/// the product rounded to float before each fused multiply-add. The mixing
/// signal holds (2 cos, -2 sin) pairs of floats along x; its phase counts
/// from the first sample of each line. (I, Q) are stored by `storeFromFloat`
/// in the output pixel's two elements. Threads outside the output do nothing.
///
/// The input has one element of type T per pixel, the output two.
template <typename T, int Axis>
__host__ __device__ void demodulationThread(uint3 thread, CUDA::KernelBuffer in, CUDA::KernelBuffer out,
                                            CUDA::KernelBuffer mix, CUDA::KernelBuffer taps, int decimation) {
  if (thread.x >= static_cast<unsigned>(out.width) || thread.y >= static_cast<unsigned>(out.height) ||
      thread.z >= static_cast<unsigned>(out.depth))
    return;
  int const x = static_cast<int>(thread.x);
  int const y = static_cast<int>(thread.y);
  int const z = static_cast<int>(thread.z);
  int const centre = onAxis<Axis>(x, y, z) * decimation;
  int const count = taps.width;
  int const half = count / 2;
  int const n = extentOnAxis<Axis>(in);

  float inPhase = 0.0f;
  float quadrature = 0.0f;
  for (int j = half - centre > 0 ? half - centre : 0; j < count && centre + j - half < n; ++j) {
    int const s = centre + j - half;
    float const sample = sampleToFloat(elementAlong<T, Axis>(in, s, x, y, z));
    float const* mixer = &mix.at<float>(s, 0, 0);
    float const tap = taps.at<float>(j, 0, 0);
    inPhase = fusedMultiplyAdd(multiplyRounded(mixer[0], sample), tap, inPhase);
    quadrature = fusedMultiplyAdd(multiplyRounded(mixer[1], sample), tap, quadrature);
  }
  T* pixel = &out.at<T>(x, y, z);
  pixel[0] = storeFromFloat<T>(inPhase);
  pixel[1] = storeFromFloat<T>(quadrature);
}

}  // namespace Valdoran::US::GPU
