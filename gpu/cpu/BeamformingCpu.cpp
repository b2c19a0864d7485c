// The CPU instance of delay-and-sum beamforming, built once per instruction
// set (VALDORAN_CPU_ISA).
//
// The device gives every output voxel a thread that walks the voxel's receive
// aperture. Here one thread takes a whole output row instead and walks the
// elements of the row's apertures in the outer loop and the row's pixels in
// the inner one, so that neighbouring pixels are computed side by side in
// vector registers. Every pixel still adds the same delayed samples
// (`delayedSample`) with the same weights in the same element order as its
// device thread, so the sums are the same.

#include "gpu/BeamformingKernel.cuh"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// What one thread keeps of the row it beamforms, one array per quantity so
/// that the loop over the row's pixels vectorises.
template <typename W>
struct RowScratch {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> transmitTime;
  std::vector<int> first;
  std::vector<int> size;
  std::vector<int> count;
  std::vector<int> valid;
  std::vector<W> sum;
  std::vector<W> total;

  void resize(std::size_t n) {
    for (auto* v : {&x, &y, &transmitTime}) v->resize(n);
    for (auto* v : {&first, &size, &count, &valid}) v->resize(n);
    sum.resize(n);
    total.resize(n);
  }
};

/// How the row's samples are weighted: by 1, from the weight table, or by
/// the window computed per sample (when no table was given).
enum class Weights { One, Table, Computed };

/// Adds element k's delayed samples to the sums of the row's pixels whose
/// apertures hold it.
template <typename T, Weights Weighting>
void addElement(BeamformingParameters const& p, EventInfo const& r, int k, SampleLine<T> line, float lastSample,
                int width, RowScratch<WorkType<T>>& s) {
  using W = WorkType<T>;
  float3 const element = p.elementPositions[k];
  float const* __restrict const px = s.x.data();
  float const* __restrict const py = s.y.data();
  float const* __restrict const transmitTime = s.transmitTime.data();
  int const* __restrict const first = s.first.data();
  int const* __restrict const size = s.size.data();
  int* __restrict const count = s.count.data();
  W* __restrict const sum = s.sum.data();
  float const* __restrict const table = p.windowWeights;
#pragma omp simd
  for (int x = 0; x < width; ++x) {
    int const kp = k - first[x];
    bool const inside = (kp >= 0) & (kp < size[x]);
    bool counts;
    W const sample =
        delayedSample<T>(r, make_float3(px[x], py[x], 0.0f), transmitTime[x], element, line, lastSample, counts);
    float w = 1.0f;
    if constexpr (Weighting == Weights::Table) w = table[windowWeightIndex(inside ? size[x] : 1, inside ? kp : 0)];
    if constexpr (Weighting == Weights::Computed) w = windowWeight(p.beamformerType, kp, size[x]);
    bool const use = inside & counts;
    W const updated = Work<W>::fma(w, sample, sum[x]);
    sum[x] = use ? updated : sum[x];
    count[x] += use ? 1 : 0;
  }
}

template <typename T, Weights Weighting>
void addAperture(BeamformingParameters const& p, EventInfo const& r, int e, int kFirst, int kLast, float lastSample,
                 int width, RowScratch<WorkType<T>>& s) {
  for (int k = kFirst; k <= kLast; ++k) {
    SampleLine<T> const line = sampleLine<T>(p, elementIndexToChannelIndex(p.elementToChannelMap, k, e), e);
    addElement<T, Weighting>(p, r, k, line, lastSample, width, s);
  }
}

/// The values of event e along row (y, z) into `s.sum`/`s.count`: as
/// `eventValue` gives them, a value counting when its count is positive.
template <typename T>
void eventRow(BeamformingParameters const& p, int y, int z, int e, int width, RowScratch<WorkType<T>>& s) {
  using W = WorkType<T>;
  EventInfo const r = p.events[e];
  int kFirst = INT_MAX;
  int kLast = -1;
  bool const debug = isDebugType(p.beamformerType);
  for (int x = 0; x < width; ++x) {
    float3 const point = samplePosition(p.samplePositions, x, y, e);
    int2 const aperture = apertureOf(p, point, x, y, z, e);
    bool const open = aperture.y >= aperture.x;
    s.x[static_cast<std::size_t>(x)] = point.x;
    s.y[static_cast<std::size_t>(x)] = point.y;
    s.first[static_cast<std::size_t>(x)] = aperture.x;
    s.size[static_cast<std::size_t>(x)] = open ? aperture.y - aperture.x + 1 : 0;
    s.transmitTime[static_cast<std::size_t>(x)] = transmitTransitTime(point, r);
    s.sum[static_cast<std::size_t>(x)] = debug && open ? Work<W>::splat(debugValue(p.beamformerType, aperture))
                                                       : Work<W>::zero();
    s.count[static_cast<std::size_t>(x)] = debug && open ? 1 : 0;
    if (open) {
      kFirst = std::min(kFirst, aperture.x);
      kLast = std::max(kLast, aperture.y);
    }
  }
  if (debug) return;
  float const lastSample = static_cast<float>(extentAlong(p.input, p.fastTimeAxis) - 1);
  bool const windowed = p.beamformerType == BeamformerType::HammingDas || p.beamformerType == BeamformerType::TukeyDas;
  if (!windowed)
    addAperture<T, Weights::One>(p, r, e, kFirst, kLast, lastSample, width, s);
  else if (p.windowWeights)
    addAperture<T, Weights::Table>(p, r, e, kFirst, kLast, lastSample, width, s);
  else
    addAperture<T, Weights::Computed>(p, r, e, kFirst, kLast, lastSample, width, s);
}

/// Output row (y, z) of the summed events or of the event of slice z.
template <typename T>
void beamformRow(BeamformingParameters const& p, int y, int z) {
  using W = WorkType<T>;
  thread_local RowScratch<W> s;
  int const width = p.output.width;
  s.resize(static_cast<std::size_t>(width));
  int const E = extentAlong(p.input, p.slowTimeAxis);
  bool const coherent = p.workmode == Workmode::CoherentSum;
  int const begin = coherent ? 0 : z;
  int const end = coherent ? E : std::min(z + 1, E);
  std::fill(s.total.begin(), s.total.end(), coherent ? Work<W>::zero() : Work<W>::invalid());
  std::fill(s.valid.begin(), s.valid.end(), 0);
  for (int e = begin; e < end; ++e) {
    eventRow<T>(p, y, z, e, width, s);
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      W const value = s.count[x] >= 1 ? s.sum[x] : Work<W>::invalid();
      if (!coherent) {
        s.total[x] = value;
      } else if (isvalid(value)) {
        s.total[x] = Work<W>::add(s.total[x], value);
        ++s.valid[x];
      }
    }
  }
  for (int x = 0; x < width; ++x) {
    std::size_t const i = static_cast<std::size_t>(x);
    W const result = !coherent || s.valid[i] > 0 ? s.total[i] : Work<W>::invalid();
    store(p.output.at<T>(x, y, z), Work<W>::scale(result, p.outputValueScaling));
  }
}

template <typename T>
cudaError_t run(dim3 grid, dim3 block, BeamformingParameters const& p) {
  // One event per output column: the pixels of a row belong to different
  // events, so every voxel walks its own aperture.
  if (p.workmode == Workmode::PerScanline)
    return CUDA::runOnHost(grid, block, [&](uint3 voxel) { beamformVoxel<T>(voxel, p); });
  if (cudaError_t status = CUDA::checkLaunchShape(grid, block); status != cudaSuccess) return status;
  CUDA::forEachRowOnHost(p.output.height, p.output.depth, [&](int y, int z) { beamformRow<T>(p, y, z); });
  return cudaSuccess;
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

cudaError_t receiveApertures(dim3 grid, dim3 block, BeamformingParameters const& p) {
  return CUDA::runOnHost(grid, block, [&](uint3 voxel) { receiveApertureThread(voxel, p); });
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
