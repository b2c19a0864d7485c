#pragma once

// The per-thread work of the beamforming kernel: `__host__ __device__`
// functions of the thread's voxel and by-value views, compiled for the GPU in
// BeamformingKernel.cu and for the CPU wherever this header is included.

#include "beamforming/BeamformerType.h"
#include "gpu/EventInfo.h"
#include "gpu/Workmode.h"
#include "host/cuda/KernelBuffer.h"

#include <cuda_runtime.h>
#include <math.h>

#include <cstdint>

namespace Valdoran::US::GPU {
namespace {

/// The type in which a sample of type T is computed.
template <typename T>
struct WorkTypeOf;
template <>
struct WorkTypeOf<float> {
  using type = float;
};
template <>
struct WorkTypeOf<short> {
  using type = float;
};
template <>
struct WorkTypeOf<float2> {
  using type = float2;
};
template <>
struct WorkTypeOf<short2> {
  using type = float2;
};
template <typename T>
using WorkType = typename WorkTypeOf<T>::type;

__host__ __device__ inline bool isNaN(float v) { return v != v; }

__host__ __device__ inline bool isvalid(float v) { return !isNaN(v); }
__host__ __device__ inline bool isvalid(float2 v) { return !isNaN(v.x) && !isNaN(v.y); }

__host__ __device__ inline float toWorkType(float v) { return v; }
__host__ __device__ inline float2 toWorkType(float2 v) { return v; }
__host__ __device__ inline float toWorkType(short v) { return static_cast<float>(v); }
__host__ __device__ inline float2 toWorkType(short2 v) { return make_float2(static_cast<float>(v.x), static_cast<float>(v.y)); }

/// Work-type arithmetic, component by component, without contraction.
template <typename W>
struct Work;

template <>
struct Work<float> {
  __host__ __device__ static float invalid() { return NAN; }
  __host__ __device__ static float zero() { return 0.0f; }
  __host__ __device__ static float splat(float v) { return v; }
  __host__ __device__ static float add(float a, float b) { return a + b; }
  __host__ __device__ static float scale(float a, float s) { return a * s; }
  __host__ __device__ static float fma(float w, float v, float sum) { return fmaf(w, v, sum); }
  __host__ __device__ static float lerp(float a, float b, float f) { return (1.0f - f) * a + f * b; }
  __host__ __device__ static float rotate(float v, float) { return v; }
};

template <>
struct Work<float2> {
  __host__ __device__ static float2 invalid() { return make_float2(NAN, NAN); }
  __host__ __device__ static float2 zero() { return make_float2(0.0f, 0.0f); }
  __host__ __device__ static float2 splat(float v) { return make_float2(v, v); }
  __host__ __device__ static float2 add(float2 a, float2 b) { return make_float2(a.x + b.x, a.y + b.y); }
  __host__ __device__ static float2 scale(float2 a, float s) { return make_float2(a.x * s, a.y * s); }
  __host__ __device__ static float2 fma(float w, float2 v, float2 sum) {
    return make_float2(fmaf(w, v.x, sum.x), fmaf(w, v.y, sum.y));
  }
  __host__ __device__ static float2 lerp(float2 a, float2 b, float f) {
    return make_float2((1.0f - f) * a.x + f * b.x, (1.0f - f) * a.y + f * b.y);
  }
  /// v times e^(i phi), as the complex product (a + ib)(cos phi + i sin phi).
  __host__ __device__ static float2 rotate(float2 v, float phi) {
    float const c = cosf(phi);
    float const s = sinf(phi);
    return make_float2(v.x * c - v.y * s, v.x * s + v.y * c);
  }
};

/// Stores a work value as an output element: floats unchanged; 16-bit values
/// rounded half away from zero and clamped to -32767..32767, NaN as -32768
/// (the invalid sample).
__host__ __device__ inline short toShort(float v) {
  if (isNaN(v)) return -32768;
  float const r = roundf(v);
  if (r >= 32767.0f) return 32767;
  if (r <= -32767.0f) return -32767;
  return static_cast<short>(r);
}
__host__ __device__ inline void store(float& out, float v) { out = v; }
__host__ __device__ inline void store(float2& out, float2 v) { out = v; }
__host__ __device__ inline void store(short& out, float v) { out = toShort(v); }
__host__ __device__ inline void store(short2& out, float2 v) { out = make_short2(toShort(v.x), toShort(v.y)); }

__host__ __device__ __forceinline__ float3 sub(float3 a, float3 b) { return make_float3(a.x - b.x, a.y - b.y, a.z - b.z); }
__host__ __device__ __forceinline__ float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
__host__ __device__ __forceinline__ float norm(float3 a) { return sqrtf(dot(a, a)); }
__host__ __device__ __forceinline__ float distance(float3 a, float3 b) { return norm(sub(a, b)); }

/// round(q) as a 32-bit integer, half away from zero, saturating; NaN gives 0.
__host__ __device__ inline std::int32_t roundToInt(float q) {
  if (isNaN(q)) return 0;
  float const r = roundf(q);
  if (r >= 2147483647.0f) return 2147483647;
  if (r <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

/// The extent of `buffer` along an axis (0 width, 1 height, anything else depth).
__host__ __device__ inline int extentAlong(CUDA::KernelBuffer const& buffer, int axis) {
  return axis == 0 ? buffer.width : axis == 1 ? buffer.height : buffer.depth;
}

}  // namespace

constexpr float kPi = 3.14159265358979323846f;

/// The point that output pixel (x, y) shows for `event`: the first two floats
/// of the sampling-position map at (x, y), or at (x, y, event) when the map
/// has one slice per event, in the plane z = 0.
__host__ __device__ inline float3 samplePosition(CUDA::KernelBuffer const& map, int x, int y, int event) {
  float const* m = &map.at<float>(x, y, map.depth != 1 ? event : 0);
  return make_float3(m[0], m[1], 0.0f);
}

/// The receive element nearest to `point`; ties go to the lower index, NaN
/// distances never win, and the first receive element is the answer when no
/// element is nearer than infinity.
__host__ __device__ inline int idealApertureCenter(float3 point, EventInfo const& event, float3 const* elementPositions) {
  int best = event.apertureFirst;
  float bestDistance = INFINITY;
  for (int k = event.apertureFirst; k <= event.apertureLast; ++k) {
    float const d = distance(point, elementPositions[k]);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

/// Seconds from the event's time zero until its transmitted wave reaches
/// `point`; for the wave of a single element, from the element's firing, the
/// time its record's start time counts from (`EventInfo`).
__host__ __device__ inline float transmitTransitTime(float3 point, EventInfo const& event) {
  float const c = event.speedOfSound;
  float3 const Z = event.timeZeroPoint;
  float3 const F = event.waveFiducial;
  switch (event.eventType) {
    case 0: {
      float const zeroToFocus = distance(Z, F);
      float const pointToFocus = distance(point, F);
      if (dot(sub(point, F), sub(F, event.waveStart)) > 0.0f) return (zeroToFocus + pointToFocus) / c;
      return (zeroToFocus - pointToFocus) / c;
    }
    case 1:
      return dot(sub(point, Z), F) / c;
    case 2:
      return (distance(point, F) - distance(Z, F)) / c;
    default:
      return NAN;
  }
}

/// Seconds that the echo from `point` takes to the element at `elementPosition`.
__host__ __device__ __forceinline__ float receiveTransitTime(float3 point, float3 elementPosition, EventInfo const& event) {
  return distance(point, elementPosition) / event.speedOfSound;
}

/// The receive channel that holds `element` in `event`.
__host__ __device__ inline int elementIndexToChannelIndex(CUDA::KernelBuffer const& elementToChannelMap, int element,
                                                          int event) {
  return elementToChannelMap.at<std::int32_t>(element, event, 0);
}

/// Everything the beamforming kernel takes.
struct BeamformingParameters {
  CUDA::KernelBuffer input;
  CUDA::KernelBuffer samplePositions;
  CUDA::KernelBuffer output;
  EventInfo const* events;
  float3 const* elementPositions;
  int elementCount;
  CUDA::KernelBuffer elementToChannelMap;
  float fNumber;
  float outputValueScaling;
  float pitch;
  BeamformerType beamformerType;
  Workmode workmode;
  int channelsAxis;
  int fastTimeAxis;
  int slowTimeAxis;
  /// The receive aperture of every output pixel and event, computed once per
  /// sampling-position map (`receiveApertureThread`): int2 (first, last
  /// element) at (x, y, `apertureSlot`). Null: computed for every voxel.
  CUDA::KernelBuffer apertures;
  /// The window weights of the beamformer type, computed once per
  /// acquisition: `windowWeight(type, kp, N)` at `windowWeightIndex(N, kp)`
  /// for every aperture size N up to the element count. Null: computed for
  /// every sample.
  float const* windowWeights;
};

/// The slice of the aperture table that output slice z holds for event e:
/// one slice per event when the events are summed, else the output's slice.
__host__ __device__ inline int apertureSlot(BeamformingParameters const& p, int z, int e) {
  return p.workmode == Workmode::CoherentSum ? e : z;
}

/// The event whose aperture the table holds at (x, slot).
__host__ __device__ inline int apertureSlotEvent(BeamformingParameters const& p, int x, int slot) {
  return p.workmode == Workmode::PerScanline ? x : slot;
}

/// The receive aperture (first and last element) that delay-and-sum opens
/// for `point` in event `r`: around the element nearest to the point, n
/// elements wide, n = round(distance / fNumber / pitch), limited to the
/// event's receive aperture. Empty (last < first) when nothing remains.
__host__ __device__ inline int2 receiveAperture(BeamformingParameters const& p, float3 point, EventInfo const& r) {
  int const centre = idealApertureCenter(point, r, p.elementPositions);
  float const d = distance(point, p.elementPositions[centre]);
  std::int32_t const n = roundToInt(d / p.fNumber / p.pitch);
  long long const h = n / 2;
  long long const start = centre - h > r.apertureFirst ? centre - h : r.apertureFirst;
  long long const end = centre + h < r.apertureLast ? centre + h : r.apertureLast;
  if (end < start) return make_int2(0, -1);
  return make_int2(static_cast<int>(start), static_cast<int>(end));
}

/// The work of one thread of the aperture kernel: the receive aperture of
/// pixel (x, y) for the event of `slot` = voxel.z, stored in `p.apertures`;
/// empty for an event that the frame does not hold.
__host__ __device__ inline void receiveApertureThread(uint3 voxel, BeamformingParameters const& p) {
  int const x = static_cast<int>(voxel.x);
  int const y = static_cast<int>(voxel.y);
  int const slot = static_cast<int>(voxel.z);
  if (x >= p.apertures.width || y >= p.apertures.height || slot >= p.apertures.depth) return;
  int const e = apertureSlotEvent(p, x, slot);
  int2 aperture = make_int2(0, -1);
  if (e < extentAlong(p.input, p.slowTimeAxis))
    aperture = receiveAperture(p, samplePosition(p.samplePositions, x, y, e), p.events[e]);
  p.apertures.at<int2>(x, y, slot) = aperture;
}

/// The aperture of voxel (x, y, z) for event e: from the table when there is
/// one, else computed.
__host__ __device__ inline int2 apertureOf(BeamformingParameters const& p, float3 point, int x, int y, int z, int e) {
  if (!p.apertures.isNull()) return p.apertures.at<int2>(x, y, apertureSlot(p, z, e));
  return receiveAperture(p, point, p.events[e]);
}

/// The weight of aperture element kp of N: Hamming, Tukey (a quarter of the
/// aperture tapered at each side) or 1.
__host__ __device__ inline float windowWeight(BeamformerType type, int kp, int N) {
  if (type == BeamformerType::HammingDas) {
    float const alpha = (1.0f / static_cast<float>(N)) * (static_cast<float>(kp) * (2.0f * kPi));
    return 0.54f - 0.46f * cosf(alpha);
  }
  if (type == BeamformerType::TukeyDas) {
    float const q = (static_cast<float>(N) * 0.5f) * 0.5f;
    if (static_cast<float>(kp) < q) return 0.5f * (1.0f - cosf(static_cast<float>(kp) * kPi / q));
    if (static_cast<float>(kp) <= static_cast<float>(N) - q) return 1.0f;
    return 0.5f * (1.0f - cosf(static_cast<float>(N - kp) * kPi / q));
  }
  return 1.0f;
}

/// Where weight kp of an aperture of N lies in a weight table: the tables of
/// N = 1, 2, 3, ... follow each other.
__host__ __device__ inline long long windowWeightIndex(int N, int kp) {
  return static_cast<long long>(N) * (N - 1) / 2 + kp;
}

/// Entries of a weight table for apertures of up to `elements` elements.
__host__ __device__ inline long long windowWeightCount(int elements) { return windowWeightIndex(elements + 1, 0); }

/// The samples of one receive channel of one event, along fast time.
template <typename T>
struct SampleLine {
  T const* first;
  /// Elements from one sample to the next (rows and slices of images hold
  /// whole elements).
  int stride;
  __host__ __device__ __forceinline__ T at(int i) const { return first[i * stride]; }
};

/// The samples that `channel` recorded in event e.
template <typename T>
__host__ __device__ SampleLine<T> sampleLine(BeamformingParameters const& p, int channel, int e) {
  int coordinate[3];
  coordinate[p.channelsAxis == 0 ? 0 : p.channelsAxis == 1 ? 1 : 2] = channel;
  coordinate[p.slowTimeAxis == 0 ? 0 : p.slowTimeAxis == 1 ? 1 : 2] = e;
  int const fast = p.fastTimeAxis == 0 ? 0 : p.fastTimeAxis == 1 ? 1 : 2;
  coordinate[fast] = 0;
  SampleLine<T> line;
  line.first = &p.input.at<T>(coordinate[0], coordinate[1], coordinate[2]);
  long long const bytes = fast == 0   ? static_cast<long long>(p.input.elementSize)
                          : fast == 1 ? static_cast<long long>(p.input.pitch)
                                      : static_cast<long long>(p.input.pitch) * p.input.height;
  line.stride = static_cast<int>(bytes / static_cast<long long>(sizeof(T)));
  return line;
}

/// The sample that the element at `element` recorded of the echo from
/// `point`: linearly interpolated at the echo's delay, and for IQ samples
/// rotated back by the phase of that delay. `counts` tells whether it counts:
/// whether the delay falls inside the recorded samples (before the last) and
/// the sample is valid.
///
/// Written without branches: out of range, samples 0 and 0 are read and
/// discarded, so that the CPU can compute many pixels at once.
template <typename T>
__host__ __device__ __forceinline__ WorkType<T> delayedSample(EventInfo const& r, float3 point, float tTx,
                                                              float3 element, SampleLine<T> line, float lastSample,
                                                              bool& counts) {
  using W = WorkType<T>;
  float const tRx = receiveTransitTime(point, element, r);
  float const delay = (tTx + tRx) - r.startTime;
  float const s = r.samplingFrequency * delay;
  bool const inRange = (s >= 0.0f) & (s < lastSample);
  int const i = static_cast<int>(inRange ? s : 0.0f);
  int const next = inRange ? i + 1 : 0;
  W const a = toWorkType(line.at(i));
  W const b = toWorkType(line.at(next));
  float const f = s - static_cast<float>(i);
  W const v = Work<W>::lerp(a, b, f);
  counts = inRange & isvalid(v);
  // IQ samples lost the phase of their delay at the frequency they were
  // mixed down with, which the record carries.
  return Work<W>::rotate(v, delay * ((r.pulseFrequency + r.pulseFrequency) * kPi));
}

/// Whether the beamformer type shows the aperture instead of the echoes.
__host__ __device__ inline bool isDebugType(BeamformerType type) {
  return type == BeamformerType::DebugApertureSize || type == BeamformerType::DebugApertureStart ||
         type == BeamformerType::DebugApertureEnd;
}

/// What a debug type shows of an aperture: its size, first or last element.
__host__ __device__ inline float debugValue(BeamformerType type, int2 aperture) {
  int const value = type == BeamformerType::DebugApertureSize    ? aperture.y - aperture.x + 1
                    : type == BeamformerType::DebugApertureStart ? aperture.x
                                                                 : aperture.y;
  return static_cast<float>(value);
}

/// The delay-and-sum value of one event at the voxel (x, y, z): the weighted
/// sum, in element order, of the delayed samples of the receive aperture, or
/// the invalid value when no sample counts.
template <typename T>
__host__ __device__ WorkType<T> eventValue(BeamformingParameters const& p, int x, int y, int z, int e) {
  using W = WorkType<T>;
  EventInfo const& r = p.events[e];
  float3 const point = samplePosition(p.samplePositions, x, y, e);
  int2 const aperture = apertureOf(p, point, x, y, z, e);
  if (aperture.y < aperture.x) return Work<W>::invalid();
  if (isDebugType(p.beamformerType)) return Work<W>::splat(debugValue(p.beamformerType, aperture));
  int const N = aperture.y - aperture.x + 1;

  float const tTx = transmitTransitTime(point, r);
  float const lastSample = static_cast<float>(extentAlong(p.input, p.fastTimeAxis) - 1);
  W sum = Work<W>::zero();
  int count = 0;
  for (int k = aperture.x; k <= aperture.y; ++k) {
    int const kp = k - aperture.x;
    SampleLine<T> const line = sampleLine<T>(p, elementIndexToChannelIndex(p.elementToChannelMap, k, e), e);
    bool counts;
    W const sample = delayedSample<T>(r, point, tTx, p.elementPositions[k], line, lastSample, counts);
    if (!counts) continue;
    float const w = p.windowWeights ? p.windowWeights[windowWeightIndex(N, kp)] : windowWeight(p.beamformerType, kp, N);
    sum = Work<W>::fma(w, sample, sum);
    ++count;
  }
  return count >= 1 ? sum : Work<W>::invalid();
}

/// The event that output voxel (x, _, z) shows (every event when they are
/// summed: then 0).
__host__ __device__ inline int firstEventOf(BeamformingParameters const& p, int x, int z) {
  return p.workmode == Workmode::PerScanline ? x : p.workmode == Workmode::PerEventSlice ? z : 0;
}

/// The work of the kernel's thread for `voxel`: combines the events as the
/// work mode says, scales and stores the result. A voxel inside the output
/// whose event the frame does not hold receives the invalid value.
template <typename T>
__host__ __device__ void beamformVoxel(uint3 voxel, BeamformingParameters const& p) {
  using W = WorkType<T>;
  int const x = static_cast<int>(voxel.x);
  int const y = static_cast<int>(voxel.y);
  int const z = static_cast<int>(voxel.z);
  if (x >= p.output.width || y >= p.output.height || z >= p.output.depth) return;

  int const E = extentAlong(p.input, p.slowTimeAxis);
  int const e0 = firstEventOf(p, x, z);
  W result = Work<W>::invalid();
  if (e0 < E) {
    if (p.workmode == Workmode::CoherentSum) {
      W total = Work<W>::zero();
      int valid = 0;
      for (int e = 0; e < E; ++e) {
        W const value = eventValue<T>(p, x, y, z, e);
        if (!isvalid(value)) continue;
        total = Work<W>::add(total, value);
        ++valid;
      }
      if (valid > 0) result = total;
    } else {
      result = eventValue<T>(p, x, y, z, e0);
    }
  }
  store(p.output.at<T>(x, y, z), Work<W>::scale(result, p.outputValueScaling));
}

}  // namespace Valdoran::US::GPU
