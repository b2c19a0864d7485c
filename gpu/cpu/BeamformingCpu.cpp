// The CPU instance of delay-and-sum beamforming, built once per instruction
// set (VALDORAN_CPU_ISA).
//
// The device gives every output voxel a thread that walks the voxel's receive
// aperture. Here one thread takes a few output rows instead, and each vector
// of 16 neighbouring pixels of a row walks the elements of its pixels'
// apertures, the pixels side by side in vector registers. When every output
// column shows its own event (focused scan lines), the pixels of a row
// belong to different events: there a thread takes a column, and the
// vectors hold neighbouring pixels of the column, which share its event.
// Every pixel still adds its aperture's delayed samples in element order, as
// its device thread does.
//
// The form is written for speed: the frame is first copied into padded float
// lines (PaddedSampleLines), a pixel's sample index for an element is
// s = k0 + k1 r (k0 per pixel and event, k1 per event, r the pixel's distance
// from the element, from a reciprocal square root and one Newton step), and
// weights come from windows of zero-padded tables (PaddedWindowTable), which
// every frame of one window and element count shares and which fill as its
// pixels' apertures need them. The delays of neighbouring pixels for one
// element lie within a few samples of each other, so both samples of every
// pixel's interpolation come from one window of the element's line by
// permutes instead of gathers: 32 samples for 16 pixels with 512-bit vectors,
// 16 for 8 with 256-bit ones; a vector whose delays spread further reads by
// gathers, as the delays down a column mostly do. IQ samples, and the
// baseline instruction set, take the same form in loops that the compiler
// vectorises. The debug types, which read no samples, run the device's
// per-voxel body.
//
// The images differ from the device's in the last bits of the delays (and
// of the phases of IQ samples), and by one rule, the same on every
// instruction set: a delayed sample that is not a finite number does not
// count. The interpolated value a + f (b - a) is tested, for IQ samples both
// components before their rotation: NaN or an infinity in either sample of
// the pair, or in either component, leaves the pixel's sum as it was; so do
// finite samples so large that their difference overflows. The device's
// body counts an infinite interpolated sample, and its sum then becomes
// infinite or NaN.

#include "gpu/BeamformingKernel.cuh"
#include "gpu/cpu/CpuKernels.h"
#include "gpu/cpu/PaddedSampleLines.h"
#include "gpu/cpu/PaddedWindowTable.h"

#include "host/cuda/HostLaunch.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// The pixels of a row that every vector form processes at once: arrays are
/// padded to whole groups of this many, the padding pixels opening no
/// aperture.
constexpr int kLanes = 16;

/// The element positions as the form reads them: x, y and the square of
/// z (pixels lie in the plane z = 0), plus a tiny term that keeps a pixel on
/// an element at a finite reciprocal distance.
struct ElementTable {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> zz;

  explicit ElementTable(BeamformingParameters const& p) {
    std::size_t const n = static_cast<std::size_t>(std::max(p.elementCount, 0));
    for (auto* v : {&x, &y, &zz}) v->resize(n);
    // Through pointers that alias nothing: a loop the compiler vectorises.
    float3 const* __restrict const e = p.elementPositions;
    float* __restrict const ex = x.data();
    float* __restrict const ey = y.data();
    float* __restrict const ezz = zz.data();
    for (std::size_t k = 0; k < n; ++k) {
      ex[k] = e[k].x;
      ey[k] = e[k].y;
      ezz[k] = e[k].z * e[k].z + 1e-30f;
    }
  }
};

/// What the form shares between the rows of one frame.
struct PaddedFrame {
  BeamformingParameters const& p;
  PaddedSampleLines const& lines;
  PaddedWindowTable& weights;
  ElementTable const& elements;
  bool iq;
};

/// What one thread keeps of the row or column it forms, per pixel, padded
/// to whole vectors. For the event at hand: the pixel's position, k0,
/// aperture (first element and size), the index of its weight for element 0
/// in the weight table, its sums (of real samples, or of the I and Q
/// components) and whether any sample counted; over the events: the total
/// and the events that gave a value, for every row that the thread forms at
/// once.
struct PaddedLineScratch {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> k0;
  std::vector<int> first;
  std::vector<int> size;
  std::vector<int> weightIndex;
  std::vector<float> sum;
  std::vector<float> sumQ;
  std::vector<int> any;
  std::vector<float> total;
  std::vector<float> totalQ;
  std::vector<int> valid;
  /// Whether every pixel of the row lies at the same y, and then per
  /// element (dy^2 + dz^2) from it.
  bool sharedY = false;
  std::vector<float> dyzz;

  void resize(std::size_t n, std::size_t rows) {
    for (auto* v : {&x, &y, &k0, &sum, &sumQ}) v->resize(n);
    for (auto* v : {&first, &size, &weightIndex, &any}) v->resize(n);
    total.resize(n * rows);
    totalQ.resize(n * rows);
    valid.resize(n * rows);
  }
};

/// One event's constants of the sample index s = k0 + k1 r: k1 = fs / c;
/// and the range that s is held to, [-2, samples]: beyond it every index
/// reads padding, and the clamp keeps it inside the lines. (512-bit vectors
/// hold only the indices that their window does not take, samplePairSpread.)
struct Delays {
  float k1;
  float highest;
};

/// The sample index of a pixel's echo, held to the lines: NaN (from a
/// position or time that is not a number) as -2, which reads padding.
inline float clampIndex(float s, float highest) {
  s = s >= -2.0f ? s : -2.0f;
  return s <= highest ? s : highest;
}

/// The sample index of the echo of a pixel at (dx, dy) from an element, at
/// dz^2 = dzz below it, held to the lines; its whole part i and fraction f.
inline float sampleIndex(float dx, float dy, float dzz, float k0, Delays const& d, int& i, float& f) {
  float const index = clampIndex(k0 + d.k1 * sqrtf(dx * dx + dy * dy + dzz), d.highest);
  i = static_cast<int>(index);
  i -= index < static_cast<float>(i) ? 1 : 0;
  f = index - static_cast<float>(i);
  return index;
}

/// The apertures of one vector of pixels: the elements that any of them
/// holds, and where their weights lie in the window table.
template <int Lanes>
struct VectorApertures {
  int kFirst = INT_MAX;
  int kLast = -1;
  /// Lane l's weight for element kFirst + j lies at window[j step + lane[l]];
  /// null when no layout holds the lanes' weights within one window of
  /// 2 Lanes, and they are gathered.
  float const* window = nullptr;
  std::ptrdiff_t step = 0;
  alignas(64) int lane[Lanes] = {};

  /// `given`: the frame's weight table, null when it has none.
  VectorApertures(PaddedWindowTable& weights, float const* given, int const* first, int const* size) {
    int firstMin = INT_MAX, firstMax = INT_MIN, sizeMin = INT_MAX, sizeMax = INT_MIN, lastMin = INT_MAX,
        lastMax = INT_MIN;
    for (int l = 0; l < Lanes; ++l) {
      if (size[l] <= 0) continue;
      int const last = first[l] + size[l] - 1;
      firstMin = std::min(firstMin, first[l]);
      firstMax = std::max(firstMax, first[l]);
      sizeMin = std::min(sizeMin, size[l]);
      sizeMax = std::max(sizeMax, size[l]);
      lastMin = std::min(lastMin, last);
      lastMax = std::max(lastMax, last);
    }
    if (firstMax < 0) return;
    kFirst = firstMin;
    kLast = lastMax;
    // Windows of 2 Lanes weights, within a band of the layouts by position.
    int const reach = 2 * Lanes - 1;
    static_assert(2 * Lanes - 1 <= PaddedWindowTable::kBand);
    // Apertures of one size around different elements; or cut off at the
    // same first or last element of the event's aperture, with different sizes.
    if (sizeMin == sizeMax && firstMax - firstMin <= reach) {
      window = weights.bySize(sizeMin, given) + (kFirst - firstMax);
      step = 1;
      for (int l = 0; l < Lanes; ++l) lane[l] = size[l] > 0 ? firstMax - first[l] : 0;
    } else if (sizeMax - sizeMin <= reach && (firstMin == firstMax || lastMin == lastMax)) {
      // Element kFirst + j is aperture position j of every lane from the
      // first element, and sizeMax - 1 - j from the last.
      if (firstMin == firstMax) {
        window = weights.fromFirst(sizeMin, given);
        step = PaddedWindowTable::kBandStride;
      } else {
        window = weights.fromLast(sizeMin, given) + (sizeMax - 1) * PaddedWindowTable::kBandStride;
        step = -PaddedWindowTable::kBandStride;
      }
      for (int l = 0; l < Lanes; ++l) lane[l] = size[l] > 0 ? size[l] - sizeMin : 0;
    } else {
      // Gathered from every lane's row by size.
      for (int l = 0; l < Lanes; ++l)
        if (size[l] > 0) weights.requireSize(size[l], given);
    }
  }
};

#if defined(__AVX512F__)
// GCC 12 takes the undefined pass-through operand inside the unmasked
// 512-bit intrinsics for a use of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

/// The classes of floats that _mm512_fpclass_ps_mask finds for values that
/// are not finite numbers: quiet NaN, +infinity, -infinity, signalling NaN.
constexpr int kNotFinite = 0x01 | 0x08 | 0x10 | 0x80;

/// samplePair for lanes that one window around the middle lane does not
/// hold: indices held to [-2, samples], where every index outside the record
/// reads padding; then one window from the lowest index of the lanes that
/// count, else gathers. The lanes that count are those whose aperture
/// position kp lies below their size: passed as vectors, the mask of the
/// likely path stays in its mask register.
[[gnu::noinline]] void samplePairSpread(float const* line, __m512i i, __m512i kp, __m512i size, int samples,
                                        __m512& a, __m512& b) {
  __mmask16 const inside = _mm512_cmplt_epu32_mask(kp, size);
  __m512i const one = _mm512_set1_epi32(1);
  __m512i const reach = _mm512_set1_epi32(2 * kLanes - 2);
  if (inside == 0) {
    a = b = _mm512_set1_ps(__builtin_nanf(""));
    return;
  }
  i = _mm512_min_epi32(_mm512_max_epi32(i, _mm512_set1_epi32(-2)), _mm512_set1_epi32(samples));
  int const base = _mm512_mask_reduce_min_epi32(inside, i);
  __m512i const index = _mm512_sub_epi32(i, _mm512_set1_epi32(base));
  if (_mm512_mask_cmpgt_epu32_mask(inside, index, reach) != 0) {
    a = _mm512_i32gather_ps(i, line, 4);
    b = _mm512_i32gather_ps(_mm512_add_epi32(i, one), line, 4);
    return;
  }
  __m512 const low = _mm512_loadu_ps(line + base);
  __m512 const high = _mm512_loadu_ps(line + base + kLanes);
  a = _mm512_permutex2var_ps(low, index, high);
  b = _mm512_permutex2var_ps(low, _mm512_add_epi32(index, one), high);
}

/// The two samples around every lane's index `i` (from any float: NaN or
/// out of range gives an index outside the record) from one 32-sample window
/// of the line when the lanes that count lie close enough, else by gathers.
/// A lane whose index lies outside the record reads the padding's NaN.
/// `inside` = kp < size (samplePairSpread).
inline void samplePair(float const* line, __m512i i, __mmask16 inside, __m512i kp, __m512i size, int samples,
                       __m512& a, __m512& b) {
  __m512i const reach = _mm512_set1_epi32(2 * kLanes - 2);
  // A window around the middle lane's index holds them mostly. Loads from
  // base to base + 2 kLanes must stay within the padding; the lanes that fit
  // the window then read inside the line, wherever their indices lie.
  // Unsigned: the middle lane's index may be any integer.
  unsigned const fromPad = static_cast<unsigned>(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(i, 2))) -
                           (kLanes - 1) + PaddedSampleLines::kPad;
  unsigned const lastFromPad = static_cast<unsigned>(samples + 2 * PaddedSampleLines::kPad - 2 * kLanes - 1);
  if (__builtin_expect(fromPad <= lastFromPad, 1)) {
    int const base = static_cast<int>(fromPad) - PaddedSampleLines::kPad;
    __m512i const index = _mm512_sub_epi32(i, _mm512_set1_epi32(base));
    if (__builtin_expect(_mm512_mask_cmpgt_epu32_mask(inside, index, reach) == 0, 1)) {
      a = _mm512_permutex2var_ps(_mm512_loadu_ps(line + base), index, _mm512_loadu_ps(line + base + kLanes));
      b = _mm512_permutex2var_ps(_mm512_loadu_ps(line + base + 1), index, _mm512_loadu_ps(line + base + 1 + kLanes));
      return;
    }
  }
  samplePairSpread(line, i, kp, size, samples, a, b);
}

/// Adds the delayed samples of elements apertures.kFirst .. kLast to `sum`
/// for the lanes whose apertures hold them, in element order; `any` marks
/// the lanes where one counted. Weights come from the table's window, or
/// gathered (`Windowed` false).
template <bool Windowed, bool SharedY>
void addElements(PaddedFrame const& frame, Delays const& d, int e, VectorApertures<kLanes> const& apertures,
                 PaddedLineScratch const& s, std::size_t at, __m512& sum, __mmask16& any) {
  __m512 const px = _mm512_loadu_ps(&s.x[at]);
  __m512 const py = _mm512_loadu_ps(&s.y[at]);
  __m512 const k0 = _mm512_loadu_ps(&s.k0[at]);
  __m512i const first = _mm512_loadu_si512(&s.first[at]);
  __m512i const size = _mm512_loadu_si512(&s.size[at]);
  __m512i const one = _mm512_set1_epi32(1);
  // k1 r = r0 (3/2 k1 - 1/2 k1 r0 y): the Newton step with k1 folded in.
  __m512 const k1ThreeHalves = _mm512_set1_ps(1.5f * d.k1);
  __m512 const k1Half = _mm512_set1_ps(0.5f * d.k1);
  __m512i const lane = _mm512_load_si512(apertures.lane);
  __m512i weightIndex = _mm512_add_epi32(_mm512_loadu_si512(&s.weightIndex[at]), _mm512_set1_epi32(apertures.kFirst));
  __m512i kp = _mm512_sub_epi32(_mm512_set1_epi32(apertures.kFirst), first);
  int const samples = frame.lines.samples();
  // The lines and the weights' windows of the elements follow each other at
  // fixed distances from the first element's.
  float const* const firstLine = frame.lines.line(e, apertures.kFirst);
  std::ptrdiff_t const lineStride = static_cast<std::ptrdiff_t>(frame.lines.elementStride());
  float const* const ex = frame.elements.x.data();
  float const* const ey = frame.elements.y.data();
  float const* const ezz = frame.elements.zz.data();
  float const* const dyzz = s.dyzz.data();
  // In a mask register throughout the loop.
  __mmask16 counted = any;
  for (int k = apertures.kFirst; k <= apertures.kLast; ++k) {
    std::ptrdiff_t const j = k - apertures.kFirst;
    __m512i const position = kp;
    __mmask16 const inside = _mm512_cmplt_epu32_mask(position, size);
    kp = _mm512_add_epi32(kp, one);
    // r from the reciprocal square root and one Newton step:
    // r = r0 (3/2 - r0 y / 2), r0 = r2 y.
    __m512 const dx = _mm512_sub_ps(px, _mm512_set1_ps(ex[k]));
    __m512 r2;
    if constexpr (SharedY) {
      r2 = _mm512_fmadd_ps(dx, dx, _mm512_set1_ps(dyzz[k]));
    } else {
      __m512 const dy = _mm512_sub_ps(py, _mm512_set1_ps(ey[k]));
      r2 = _mm512_fmadd_ps(dx, dx, _mm512_fmadd_ps(dy, dy, _mm512_set1_ps(ezz[k])));
    }
    __m512 const y = _mm512_rsqrt14_ps(r2);
    __m512 const r0 = _mm512_mul_ps(r2, y);
    __m512 const index = _mm512_fmadd_ps(r0, _mm512_fnmadd_ps(_mm512_mul_ps(r0, y), k1Half, k1ThreeHalves), k0);
    // Rounded down; NaN and indices beyond the integers give one outside
    // the record.
    __m512i const i = _mm512_cvt_roundps_epi32(index, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m512 const f = _mm512_sub_ps(index, _mm512_cvtepi32_ps(i));
    __m512 a;
    __m512 b;
    samplePair(firstLine + j * lineStride, i, inside, position, size, samples, a, b);
    __m512 const v = _mm512_fmadd_ps(f, _mm512_sub_ps(b, a), a);
    __m512 w;
    if constexpr (Windowed) {
      float const* const window = apertures.window + j * apertures.step;
      w = _mm512_permutex2var_ps(_mm512_loadu_ps(window), lane, _mm512_loadu_ps(window + kLanes));
    } else {
      w = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), inside, weightIndex, frame.weights.data(), 4);
      weightIndex = _mm512_add_epi32(weightIndex, one);
    }
    // A sample that is not a finite number does not count.
    __mmask16 const use = _kandn_mask16(_mm512_fpclass_ps_mask(v, kNotFinite), inside);
    counted = _kor_mask16(counted, use);
    sum = _mm512_mask3_fmadd_ps(w, v, sum, use);
  }
  any = counted;
}

/// addElements with the weights' source and the rows' shared y settled.
template <bool Windowed>
void addElements(PaddedFrame const& frame, Delays const& d, int e, VectorApertures<kLanes> const& apertures,
                 PaddedLineScratch const& s, std::size_t at, __m512& sum, __mmask16& any) {
  if (s.sharedY)
    addElements<Windowed, true>(frame, d, e, apertures, s, at, sum, any);
  else
    addElements<Windowed, false>(frame, d, e, apertures, s, at, sum, any);
}

/// The sums of one vector of pixels (x0 ..) over the elements of their
/// apertures.
void addVector(PaddedFrame const& frame, Delays const& d, int e, int x0, PaddedLineScratch& s) {
  std::size_t const at = static_cast<std::size_t>(x0);
  VectorApertures<kLanes> const apertures(frame.weights, frame.p.windowWeights, &s.first[at], &s.size[at]);
  __m512 sum = _mm512_setzero_ps();
  __mmask16 any = 0;
  if (apertures.kLast < apertures.kFirst) {
    // No pixel opens an aperture.
  } else if (apertures.window) {
    addElements<true>(frame, d, e, apertures, s, at, sum, any);
  } else {
    addElements<false>(frame, d, e, apertures, s, at, sum, any);
  }
  _mm512_storeu_ps(&s.sum[at], sum);
  _mm512_storeu_si512(&s.any[at], _mm512_maskz_set1_epi32(any, 1));
}
#pragma GCC diagnostic pop
#elif defined(__AVX2__) && defined(__FMA__)
/// Pixels of one 256-bit vector.
constexpr int kHalf = kLanes / 2;

/// Lanes whose bits are set in `mask` (the sign bits of 32-bit lanes).
inline int lanesOf(__m256i mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask)); }

/// The 16 floats from `first` as two registers, from which a permute by
/// index 0 .. 15 takes one per lane.
struct Window256 {
  __m256 low;
  __m256 high;
  explicit Window256(float const* first) : low(_mm256_loadu_ps(first)), high(_mm256_loadu_ps(first + kHalf)) {}
  __m256 at(__m256i index) const {
    __m256i const upper = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(kHalf - 1));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, index), _mm256_permutevar8x32_ps(high, index),
                            _mm256_castsi256_ps(upper));
  }
};

/// The two samples around every lane's index (`i`, within the line's
/// padding): from one 16-sample window of the line when the lanes that
/// count (`inside`) lie close enough, else by gathers.
inline void samplePair(float const* line, __m256i i, __m256i inside, __m256& a, __m256& b) {
  __m256i const one = _mm256_set1_epi32(1);
  int const base = _mm_extract_epi32(_mm256_extracti128_si256(i, 1), 0) - (kHalf - 1);
  __m256i const index = _mm256_sub_epi32(i, _mm256_set1_epi32(base));
  __m256i const outside = _mm256_or_si256(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(2 * kHalf - 2)),
                                          _mm256_cmpgt_epi32(_mm256_setzero_si256(), index));
  if (lanesOf(_mm256_and_si256(outside, inside)) == 0) {
    Window256 const window(line + base);
    a = window.at(index);
    b = window.at(_mm256_add_epi32(index, one));
    return;
  }
  a = _mm256_i32gather_ps(line, i, 4);
  b = _mm256_i32gather_ps(line, _mm256_add_epi32(i, one), 4);
}

/// Adds the delayed samples of elements apertures.kFirst .. kLast to the
/// sums of the half vector of pixels at `at`, in element order, for the
/// lanes whose apertures hold them; `any` marks the lanes where one counted.
void addElements(PaddedFrame const& frame, Delays const& d, int e, VectorApertures<kHalf> const& apertures,
                 PaddedLineScratch& s, std::size_t at) {
  __m256 const px = _mm256_loadu_ps(&s.x[at]);
  __m256 const py = _mm256_loadu_ps(&s.y[at]);
  __m256 const k0 = _mm256_loadu_ps(&s.k0[at]);
  __m256i const first = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(&s.first[at]));
  __m256i const size = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(&s.size[at]));
  __m256i const one = _mm256_set1_epi32(1);
  __m256i const none = _mm256_set1_epi32(-1);
  __m256 const k1 = _mm256_set1_ps(d.k1);
  __m256 const lowest = _mm256_set1_ps(-2.0f);
  __m256 const highest = _mm256_set1_ps(d.highest);
  __m256 const half = _mm256_set1_ps(0.5f);
  __m256 const signBit = _mm256_set1_ps(-0.0f);
  __m256 const infinity = _mm256_set1_ps(INFINITY);
  __m256i const lane = _mm256_load_si256(reinterpret_cast<__m256i const*>(apertures.lane));
  __m256i weightIndex = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(&s.weightIndex[at])),
                                         _mm256_set1_epi32(apertures.kFirst));
  __m256i kp = _mm256_sub_epi32(_mm256_set1_epi32(apertures.kFirst), first);
  // The lines and the weights' windows of the elements follow each other at
  // fixed distances from the first element's.
  float const* const firstLine = frame.lines.line(e, apertures.kFirst);
  std::ptrdiff_t const lineStride = static_cast<std::ptrdiff_t>(frame.lines.elementStride());
  float const* const ex = frame.elements.x.data();
  float const* const ey = frame.elements.y.data();
  float const* const ezz = frame.elements.zz.data();
  __m256 sum = _mm256_setzero_ps();
  __m256i any = _mm256_setzero_si256();
  for (int k = apertures.kFirst; k <= apertures.kLast; ++k) {
    std::ptrdiff_t const j = k - apertures.kFirst;
    __m256i const inside = _mm256_and_si256(_mm256_cmpgt_epi32(kp, none), _mm256_cmpgt_epi32(size, kp));
    kp = _mm256_add_epi32(kp, one);
    // r from the reciprocal square root and one Newton step, as with
    // 512-bit vectors.
    __m256 const dx = _mm256_sub_ps(px, _mm256_set1_ps(ex[k]));
    __m256 const dy = _mm256_sub_ps(py, _mm256_set1_ps(ey[k]));
    __m256 const r2 = _mm256_fmadd_ps(dx, dx, _mm256_fmadd_ps(dy, dy, _mm256_set1_ps(ezz[k])));
    __m256 const y = _mm256_rsqrt_ps(r2);
    __m256 const r0 = _mm256_mul_ps(r2, y);
    __m256 const r = _mm256_fmadd_ps(r0, _mm256_fnmadd_ps(r0, _mm256_mul_ps(y, half), half), r0);
    // max returns its second operand for NaN.
    __m256 const index = _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(k1, r, k0), lowest), highest);
    __m256 const floor = _mm256_floor_ps(index);
    __m256 const f = _mm256_sub_ps(index, floor);
    __m256 a;
    __m256 b;
    samplePair(firstLine + j * lineStride, _mm256_cvttps_epi32(floor), inside, a, b);
    __m256 const v = _mm256_fmadd_ps(f, _mm256_sub_ps(b, a), a);
    __m256 w;
    if (apertures.window) {
      w = Window256(apertures.window + j * apertures.step).at(lane);
    } else {
      w = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), frame.weights.data(), weightIndex,
                                   _mm256_castsi256_ps(inside), 4);
      weightIndex = _mm256_add_epi32(weightIndex, one);
    }
    // A sample that is not a finite number does not count: |v| < infinity.
    __m256 const finite = _mm256_cmp_ps(_mm256_andnot_ps(signBit, v), infinity, _CMP_LT_OQ);
    __m256 const use = _mm256_and_ps(_mm256_castsi256_ps(inside), finite);
    any = _mm256_or_si256(any, _mm256_castps_si256(use));
    sum = _mm256_blendv_ps(sum, _mm256_fmadd_ps(w, v, sum), use);
  }
  _mm256_storeu_ps(&s.sum[at], sum);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&s.any[at]), _mm256_and_si256(any, one));
}

/// The sums of one vector of pixels (x0 ..) over the elements of their
/// apertures, half by half.
void addVector(PaddedFrame const& frame, Delays const& d, int e, int x0, PaddedLineScratch& s) {
  for (int h = 0; h < kLanes; h += kHalf) {
    std::size_t const at = static_cast<std::size_t>(x0 + h);
    VectorApertures<kHalf> const apertures(frame.weights, frame.p.windowWeights, &s.first[at], &s.size[at]);
    addElements(frame, d, e, apertures, s, at);
  }
}
#endif

/// sin x and cos x, in single precision without branches, so that loops
/// over pixels vectorise: x reduced by multiples of pi/2 in three parts
/// (the first two products exact for |x| below about 10^4) and the
/// polynomials of the quarter period; within a few units in the last place
/// of the reduced argument.
inline void sinCos(float x, float& sine, float& cosine) {
  float const qf = rintf(x * 0.636619772f);
  int const q = static_cast<int>(qf);
  float const r = ((x - qf * 1.5703125f) - qf * 4.837512969970703125e-4f) - qf * 7.54978995489188216e-8f;
  float const z = r * r;
  float const s = r + r * z * ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f);
  float const c =
      1.0f - 0.5f * z + z * z * ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f);
  // Quadrant q: sin x = (sin r, cos r, -sin r, -cos r)[q mod 4], cos x the
  // same a quadrant later; chosen by factors 0 and 1, 1 and -1.
  float const swap = static_cast<float>(q & 1);
  float const sq = swap * c + (1.0f - swap) * s;
  float const cq = swap * s + (1.0f - swap) * c;
  sine = sq * (1.0f - static_cast<float>(q & 2));
  cosine = cq * (1.0f - static_cast<float>((q + 1) & 2));
}

/// w v + sum: fused where the instruction set has the instruction; else
/// rounded twice, which lets the loops vectorise instead of calling fmaf.
inline float multiplyAdd(float w, float v, float sum) {
#if defined(__FMA__)
  return fmaf(w, v, sum);
#else
  return w * v + sum;
#endif
}

/// Adds element k's delayed samples (IQ ones rotated back by the phase of
/// their delay, s omega with omega = 2 pi f / fs) to the sums of the vector
/// of pixels at x0 whose apertures hold it, pixel by pixel, in a loop that
/// the compiler vectorises.
template <bool Iq>
void addElementToVector(PaddedFrame const& frame, Delays const& d, float omega, int e, int k, int x0,
                        PaddedLineScratch& s) {
  float const ex = frame.elements.x[static_cast<std::size_t>(k)];
  float const ey = frame.elements.y[static_cast<std::size_t>(k)];
  float const ezz = frame.elements.zz[static_cast<std::size_t>(k)];
  float const* __restrict const lineI = frame.lines.line(e, k);
  float const* __restrict const lineQ = lineI + (Iq ? frame.lines.componentStride() : 0);
  float const* __restrict const weights = frame.weights.data();
  std::size_t const at = static_cast<std::size_t>(x0);
  float const* __restrict const px = &s.x[at];
  float const* __restrict const py = &s.y[at];
  float const* __restrict const k0 = &s.k0[at];
  int const* __restrict const first = &s.first[at];
  int const* __restrict const size = &s.size[at];
  int const* __restrict const weightIndex = &s.weightIndex[at];
  float* __restrict const sumI = &s.sum[at];
  float* __restrict const sumQ = &s.sumQ[at];
  int* __restrict const any = &s.any[at];
#pragma omp simd
  for (int x = 0; x < kLanes; ++x) {
    bool const inside = static_cast<unsigned>(k - first[x]) < static_cast<unsigned>(size[x]);
    int i;
    float f;
    float const index = sampleIndex(px[x] - ex, py[x] - ey, ezz, k0[x], d, i, f);
    float const aI = lineI[i];
    float const vI = aI + f * (lineI[i + 1] - aI);
    // Lanes outside their aperture read the zero at index 0 instead, as
    // their rows may not be filled (elementsOfVector filled the others'):
    // a mask of the index, which the loop vectorises where a choice would
    // not.
    float const w = weights[(weightIndex[x] + k) & -static_cast<int>(inside)];
    if constexpr (Iq) {
      float const aQ = lineQ[i];
      float const vQ = aQ + f * (lineQ[i + 1] - aQ);
      float sine;
      float cosine;
      sinCos(index * omega, sine, cosine);
      // A sample that is not a finite number does not count.
      bool const use = inside & (fabsf(vI) < INFINITY) & (fabsf(vQ) < INFINITY);
      float const updatedI = multiplyAdd(w, vI * cosine - vQ * sine, sumI[x]);
      float const updatedQ = multiplyAdd(w, vI * sine + vQ * cosine, sumQ[x]);
      sumI[x] = use ? updatedI : sumI[x];
      sumQ[x] = use ? updatedQ : sumQ[x];
      any[x] |= use ? 1 : 0;
    } else {
      bool const use = inside & (fabsf(vI) < INFINITY);
      float const updated = multiplyAdd(w, vI, sumI[x]);
      sumI[x] = use ? updated : sumI[x];
      any[x] |= use ? 1 : 0;
    }
  }
}

/// The elements (first, last) that the apertures of pixels from .. to - 1
/// of the scratch hold; none (last < first) when they open none.
int2 elementsOf(PaddedLineScratch const& s, int from, int to) {
  int2 elements = make_int2(INT_MAX, -1);
  for (int x = from; x < to; ++x) {
    std::size_t const i = static_cast<std::size_t>(x);
    if (s.size[i] <= 0) continue;
    elements.x = std::min(elements.x, s.first[i]);
    elements.y = std::max(elements.y, s.first[i] + s.size[i] - 1);
  }
  return elements;
}

/// The elements that the apertures of the vector of pixels at x0 hold; the
/// rows by size of its pixels' weights filled.
int2 elementsOfVector(PaddedFrame const& frame, PaddedLineScratch const& s, int x0) {
  for (int x = x0; x < x0 + kLanes; ++x)
    if (int const size = s.size[static_cast<std::size_t>(x)]; size > 0)
      frame.weights.requireSize(size, frame.p.windowWeights);
  return elementsOf(s, x0, x0 + kLanes);
}

/// Sets pixel i of the scratch to the geometry of output pixel (x, y) of
/// slice z in event r = events[e]: position, k0, aperture and weight index;
/// a pixel that does not exist (padding) opens no aperture.
void setPixel(PaddedFrame const& frame, EventInfo const& r, int e, int x, int y, int z, bool exists, std::size_t i,
              PaddedLineScratch& s) {
  BeamformingParameters const& p = frame.p;
  float3 point = make_float3(0.0f, 0.0f, 0.0f);
  int2 aperture = make_int2(0, -1);
  if (exists) {
    point = samplePosition(p.samplePositions, x, y, e);
    aperture = apertureOf(p, point, x, y, z, e);
  }
  bool const open = aperture.y >= aperture.x;
  s.x[i] = point.x;
  s.y[i] = point.y;
  s.k0[i] = open ? r.samplingFrequency * (transmitTransitTime(point, r) - r.startTime) : 0.0f;
  s.first[i] = aperture.x;
  s.size[i] = open ? aperture.y - aperture.x + 1 : 0;
  s.weightIndex[i] = PaddedWindowTable::offsetBySize(s.size[i]) - aperture.x;
}

/// Event e's geometry of the pixels of row (y, z) into `s` (as setPixel),
/// and for real samples whether the row shares one y. The buffers and the
/// event are read through locals: the stores into the scratch's floats and
/// ints could otherwise alias them and make every pixel reload them.
void paddedRowGeometry(PaddedFrame const& frame, int y, int z, int e, int width, PaddedLineScratch& s) {
  BeamformingParameters const& p = frame.p;
  EventInfo const r = p.events[e];
  CUDA::KernelBuffer const map = p.samplePositions;
  CUDA::KernelBuffer const apertures = p.apertures;
  int const padded = static_cast<int>(s.x.size());
  int x = 0;
  // Plane waves with apertures from the table, the common case, in a loop
  // that vectorises: the same arithmetic without the choice of event type
  // per pixel.
  if (r.eventType == 1 && !apertures.isNull() && map.elementSize % static_cast<int>(sizeof(float)) == 0 &&
      apertures.elementSize == static_cast<int>(sizeof(int2))) {
    float* __restrict const px = s.x.data();
    float* __restrict const py = s.y.data();
    float* __restrict const k0 = s.k0.data();
    int* __restrict const first = s.first.data();
    int* __restrict const size = s.size.data();
    int* __restrict const weightIndex = s.weightIndex.data();
    float const* __restrict const positions = &map.at<float>(0, y, map.depth != 1 ? e : 0);
    // The (first, last) pairs as ints: the vectoriser loads no int2.
    int const* __restrict const table = &apertures.at<int2>(0, y, apertureSlot(p, z, e)).x;
    float3 const Z = r.timeZeroPoint;
    float3 const F = r.waveFiducial;
    auto const rowOf = [&](auto step) {
#pragma omp simd
      for (int i = 0; i < width; ++i) {
        // transmitTransitTime of a plane wave on scalars: the vectoriser
        // keeps no float3 per lane.
        float const pointX = positions[i * step];
        float const pointY = positions[i * step + 1];
        float const transmit = ((pointX - Z.x) * F.x + (pointY - Z.y) * F.y + (0.0f - Z.z) * F.z) / r.speedOfSound;
        int const firstElement = table[2 * i];
        int const lastElement = table[2 * i + 1];
        bool const open = lastElement >= firstElement;
        int const n = open ? lastElement - firstElement + 1 : 0;
        px[i] = pointX;
        py[i] = pointY;
        k0[i] = open ? r.samplingFrequency * (transmit - r.startTime) : 0.0f;
        first[i] = firstElement;
        size[i] = n;
        weightIndex[i] = PaddedWindowTable::offsetBySize(n) - firstElement;
      }
    };
    // Maps of (x, y) pairs, the usual ones, with their stride known: whole
    // vectors of positions and permutes instead of a load per lane.
    int const step = map.elementSize / static_cast<int>(sizeof(float));
    if (step == 2)
      rowOf(std::integral_constant<int, 2>{});
    else
      rowOf(step);
    x = width;
  }
  for (; x < padded; ++x) setPixel(frame, r, e, x, y, z, x < width, static_cast<std::size_t>(x), s);
  s.sharedY = false;
#if defined(__AVX512F__)
  if (frame.iq || width <= 0) return;
  // (y - ey)^2 + ez^2 rounded as the vector form rounds it.
  float const* const py = s.y.data();
  bool shared = true;
  for (int i = 0; i < width; ++i) shared &= py[i] == py[0];
  s.sharedY = shared;
  if (!s.sharedY) return;
  ElementTable const& elements = frame.elements;
  int const count = static_cast<int>(elements.y.size());
  s.dyzz.resize(elements.y.size());
  // Only the elements of the row's apertures are read: on arrays of more
  // elements than the row has pixels, only theirs are worth computing.
  int2 const used = count > width ? elementsOf(s, 0, width) : make_int2(0, count - 1);
  for (int k = used.x; k <= used.y; ++k) {
    std::size_t const i = static_cast<std::size_t>(k);
    float const dy = py[0] - elements.y[i];
    s.dyzz[i] = fmaf(dy, dy, elements.zz[i]);
  }
#endif
}

/// Event e's sums of the first `count` pixels of the scratch (their geometry
/// set by setPixel or paddedRowGeometry) into `s.sum` (and `s.sumQ` for IQ
/// samples) and `s.any`.
void addEventSums(PaddedFrame const& frame, EventInfo const& r, int e, int count, PaddedLineScratch& s) {
  Delays const d{r.samplingFrequency / r.speedOfSound, static_cast<float>(frame.lines.samples())};
  // The loops that add element by element start from cleared sums.
  auto const clearSums = [&s] {
    std::fill(s.sum.begin(), s.sum.end(), 0.0f);
    std::fill(s.sumQ.begin(), s.sumQ.end(), 0.0f);
    std::fill(s.any.begin(), s.any.end(), 0);
  };
  // Each vector of pixels over the elements of its own apertures.
  if (frame.iq) {
    clearSums();
    // IQ samples lost the phase of their delay at the frequency they were
    // mixed down with, which the record carries.
    float const omega = (r.pulseFrequency + r.pulseFrequency) * kPi / r.samplingFrequency;
    for (int x0 = 0; x0 < count; x0 += kLanes) {
      int2 const elements = elementsOfVector(frame, s, x0);
      for (int k = elements.x; k <= elements.y; ++k) addElementToVector<true>(frame, d, omega, e, k, x0, s);
    }
    return;
  }
#if defined(__AVX512F__) || (defined(__AVX2__) && defined(__FMA__))
  // Every vector's sums are stored whole, over the padding too.
  for (int x0 = 0; x0 < count; x0 += kLanes) addVector(frame, d, e, x0, s);
#else
  clearSums();
  for (int x0 = 0; x0 < count; x0 += kLanes) {
    int2 const elements = elementsOfVector(frame, s, x0);
    for (int k = elements.x; k <= elements.y; ++k) addElementToVector<false>(frame, d, 0.0f, e, k, x0, s);
  }
#endif
}

/// Event e's sums along row (y, z) into `s.sum` (and `s.sumQ` for IQ
/// samples) and `s.any`.
void paddedEventRow(PaddedFrame const& frame, int y, int z, int e, int width, PaddedLineScratch& s) {
  paddedRowGeometry(frame, y, z, e, width, s);
  addEventSums(frame, frame.p.events[e], e, width, s);
}

/// Rows formed together, event by event: neighbouring rows read nearly the
/// same samples of an event, which then stay in cache from one row to the
/// next instead of giving way to the other events' samples.
constexpr int kRowBlock = 4;

/// Component sums as a work value of the type of the first argument: the
/// real sum, or the I and Q sums.
inline float workValue(float, float sum, float) { return sum; }
inline float2 workValue(float2, float sumI, float sumQ) { return make_float2(sumI, sumQ); }

/// Output rows y0 .. y0 + kRowBlock - 1 (those that exist) of slice z: the
/// summed events or the event of slice z, as `beamformVoxel` combines them.
template <typename T>
void paddedRows(PaddedFrame const& frame, int y0, int z) {
  using W = WorkType<T>;
  BeamformingParameters const& p = frame.p;
  thread_local PaddedLineScratch s;
  int const width = p.output.width;
  std::size_t const padded = static_cast<std::size_t>((width + kLanes - 1) / kLanes * kLanes);
  int const rows = std::min(kRowBlock, p.output.height - y0);
  s.resize(padded, static_cast<std::size_t>(rows));
  int const E = extentAlong(p.input, p.slowTimeAxis);
  bool const coherent = p.workmode == Workmode::CoherentSum;
  int const begin = coherent ? 0 : z;
  int const end = coherent ? E : std::min(z + 1, E);
  float const nan = Work<float>::invalid();
  std::fill(s.total.begin(), s.total.end(), coherent ? 0.0f : nan);
  std::fill(s.totalQ.begin(), s.totalQ.end(), coherent ? 0.0f : nan);
  std::fill(s.valid.begin(), s.valid.end(), 0);
  for (int e = begin; e < end; ++e)
    for (int row = 0; row < rows; ++row) {
      paddedEventRow(frame, y0 + row, z, e, width, s);
      std::size_t const offset = static_cast<std::size_t>(row) * padded;
      float const* __restrict const sum = s.sum.data();
      float const* __restrict const sumQ = s.sumQ.data();
      int const* __restrict const any = s.any.data();
      float* __restrict const total = s.total.data() + offset;
      float* __restrict const totalQ = s.totalQ.data() + offset;
      int* __restrict const valid = s.valid.data() + offset;
      for (int x = 0; x < width; ++x) {
        // Invalid when no sample counted: NaN sums.
        float const I = any[x] ? sum[x] : nan;
        float const Q = any[x] ? sumQ[x] : nan;
        if (!coherent) {
          total[x] = I;
          totalQ[x] = Q;
        } else if (isvalid(workValue(W{}, I, Q))) {
          total[x] = total[x] + I;
          totalQ[x] = totalQ[x] + Q;
          ++valid[x];
        }
      }
    }
  // A local copy: the stores into the image could otherwise alias its fields.
  CUDA::KernelBuffer const output = p.output;
  float const scaling = p.outputValueScaling;
  auto const storeRows = [&](auto elementSize) {
    for (int row = 0; row < rows; ++row) {
      char* const out = reinterpret_cast<char*>(&output.at<T>(0, y0 + row, z));
      for (int x = 0; x < width; ++x) {
        std::size_t const i = static_cast<std::size_t>(row) * padded + static_cast<std::size_t>(x);
        W const total = workValue(W{}, s.total[i], s.totalQ[i]);
        W const result = !coherent || s.valid[i] > 0 ? total : Work<W>::invalid();
        store(*reinterpret_cast<T*>(out + static_cast<std::size_t>(x) * elementSize), Work<W>::scale(result, scaling));
      }
    }
  };
  // Images of one channel, the usual ones, with their element size known:
  // stores of whole vectors.
  if (output.elementSize == static_cast<int>(sizeof(T)))
    storeRows(std::integral_constant<std::size_t, sizeof(T)>{});
  else
    storeRows(static_cast<std::size_t>(output.elementSize));
}

/// Output column x of slice z when every column shows its own event (x):
/// its pixels share the event, so vectors of neighbouring pixels of the
/// column walk their apertures together. Only the column's event's lines
/// are copied, into lines kept by the calling thread, which stay in its
/// cache while the column reads them.
template <typename T>
void paddedColumn(PaddedFrame const& shared, int x, int z) {
  using W = WorkType<T>;
  BeamformingParameters const& p = shared.p;
  int const height = p.output.height;
  bool const held = x < extentAlong(p.input, p.slowTimeAxis);
  thread_local PaddedSampleLines lines;
  thread_local PaddedLineScratch s;
  if (held) {
    lines.fillEvent<T>(p, x);
    PaddedFrame const frame{p, lines, shared.weights, shared.elements, shared.iq};
    EventInfo const r = p.events[x];
    std::size_t const padded = static_cast<std::size_t>((height + kLanes - 1) / kLanes * kLanes);
    s.resize(padded, 1);
    for (std::size_t y = 0; y < padded; ++y)
      setPixel(frame, r, x, x, static_cast<int>(y), z, static_cast<int>(y) < height, y, s);
    // A column's pixels lie at different depths: no shared y.
    s.sharedY = false;
    addEventSums(frame, r, x, height, s);
  }
  for (int y = 0; y < height; ++y) {
    std::size_t const i = static_cast<std::size_t>(y);
    // Invalid when no sample counted, or the frame does not hold the event.
    W const value = held && s.any[i] ? workValue(W{}, s.sum[i], s.sumQ[i]) : Work<W>::invalid();
    store(p.output.at<T>(x, y, z), Work<W>::scale(value, p.outputValueScaling));
  }
}

/// The frame through the padded form.
template <typename T>
void beamformPadded(BeamformingParameters const& p) {
  // Kept per calling thread from frame to frame: its storage is reused.
  thread_local PaddedSampleLines lines;
  // Shared with every other frame of the same window and element count,
  // filled as the pixels' apertures need it.
  std::shared_ptr<PaddedWindowTable> const weights = PaddedWindowTable::of(p);
  ElementTable const elements(p);
  PaddedFrame const frame{p, lines, *weights, elements, !std::is_same_v<WorkType<T>, float>};
  if (p.workmode == Workmode::PerScanline) {
    CUDA::forEachRowOnHost(p.output.width, p.output.depth, [&](int x, int z) { paddedColumn<T>(frame, x, z); });
    return;
  }
  lines.fill<T>(p);
  int const blocks = (p.output.height + kRowBlock - 1) / kRowBlock;
  long long const jobs = static_cast<long long>(blocks) * p.output.depth;
  // One block of rows at a time: blocks differ in cost (deeper rows open
  // wider apertures), and larger chunks leave threads idle at the end.
#pragma omp parallel for schedule(dynamic, 1)
  for (long long job = 0; job < jobs; ++job)
    paddedRows<T>(frame, static_cast<int>(job % blocks) * kRowBlock, static_cast<int>(job / blocks));
}

template <typename T>
cudaError_t run(dim3 grid, dim3 block, BeamformingParameters const& p) {
  // The debug types only look their apertures up.
  if (isDebugType(p.beamformerType))
    return CUDA::runOnHost(grid, block, [&](uint3 voxel) { beamformVoxel<T>(voxel, p); });
  if (cudaError_t status = CUDA::checkLaunchShape(grid, block); status != cudaSuccess) return status;
  beamformPadded<T>(p);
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

std::size_t beamformingWindowWeightsWritten() { return PaddedWindowTable::weightsWritten(); }

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
