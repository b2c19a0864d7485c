#include "gpu/cpu/PaddedSampleLines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// Component c of a sample.
template <typename T>
float componentOf(T v, int) {
  return static_cast<float>(v);
}
template <>
float componentOf(float2 v, int c) {
  return c ? v.y : v.x;
}
template <>
float componentOf(short2 v, int c) {
  return static_cast<float>(c ? v.y : v.x);
}

#if defined(__AVX512F__)
// GCC 12 takes the undefined pass-through operand inside the unmasked
// 512-bit intrinsics for a use of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

/// Lines whose samples one transpose copies at once: 16 samples of each.
constexpr int kBlock = 16;
using Block = __m512;

/// 16 samples of a real input from `at`, as floats.
inline __m512 loadBlockRow(float const* at) { return _mm512_loadu_ps(at); }
inline __m512 loadBlockRow(short const* at) {
  return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(at))));
}
inline void storeBlockRow(float* at, __m512 v) { _mm512_storeu_ps(at, v); }

/// Transposes the 16 x 16 floats of `v` in registers: afterwards v[c]
/// holds what column c held, row by row.
inline void transpose(__m512 v[kBlock]) {
  __m512 t[kBlock];
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_ps(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_ps(v[2 * i], v[2 * i + 1]);
  }
  auto const pairs = [](__m512 a, __m512 b, bool high) {
    __m512d const x = _mm512_castps_pd(a);
    __m512d const y = _mm512_castps_pd(b);
    return _mm512_castpd_ps(high ? _mm512_unpackhi_pd(x, y) : _mm512_unpacklo_pd(x, y));
  };
  for (int i = 0; i < 4; ++i) {
    v[4 * i] = pairs(t[4 * i], t[4 * i + 2], false);
    v[4 * i + 1] = pairs(t[4 * i], t[4 * i + 2], true);
    v[4 * i + 2] = pairs(t[4 * i + 1], t[4 * i + 3], false);
    v[4 * i + 3] = pairs(t[4 * i + 1], t[4 * i + 3], true);
  }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      t[8 * i + j] = _mm512_shuffle_f32x4(v[8 * i + j], v[8 * i + 4 + j], 0x88);
      t[8 * i + 4 + j] = _mm512_shuffle_f32x4(v[8 * i + j], v[8 * i + 4 + j], 0xdd);
    }
  for (int j = 0; j < 8; ++j) {
    v[j] = _mm512_shuffle_f32x4(t[j], t[8 + j], 0x88);
    v[8 + j] = _mm512_shuffle_f32x4(t[j], t[8 + j], 0xdd);
  }
}
#pragma GCC diagnostic pop
#elif defined(__AVX2__)
/// Lines whose samples one transpose copies at once: 8 samples of each.
constexpr int kBlock = 8;
using Block = __m256;

/// 8 samples of a real input from `at`, as floats.
inline __m256 loadBlockRow(float const* at) { return _mm256_loadu_ps(at); }
inline __m256 loadBlockRow(short const* at) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(at))));
}
inline void storeBlockRow(float* at, __m256 v) { _mm256_storeu_ps(at, v); }

/// Transposes the 8 x 8 floats of `v` in registers: afterwards v[c] holds
/// what column c held, row by row.
inline void transpose(__m256 v[kBlock]) {
  __m256 t[kBlock];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_ps(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_ps(v[2 * i], v[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    v[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    v[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    v[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    v[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int m = 0; m < 4; ++m) {
    t[m] = _mm256_permute2f128_ps(v[m], v[4 + m], 0x20);
    t[4 + m] = _mm256_permute2f128_ps(v[m], v[4 + m], 0x31);
  }
  for (int m = 0; m < kBlock; ++m) v[m] = t[m];
}
#endif

}  // namespace

int2 PaddedSampleLines::elementsRead(BeamformingParameters const& p, int e) {
  EventInfo const& r = p.events[e];
  int2 const aperture = make_int2(r.apertureFirst, r.apertureLast);
  CUDA::KernelBuffer const& table = p.apertures;
  // Looking a pixel's aperture up costs about as much as copying a few
  // samples: worth it where the lines outnumber the pixels by far, and
  // most of them may go unread.
  constexpr long long kLookUpCost = 8;
  long long const pixels = static_cast<long long>(p.output.width) * p.output.height;
  long long const samples =
      static_cast<long long>(aperture.y - aperture.x + 1) * extentAlong(p.input, p.fastTimeAxis);
  if (table.isNull() || p.workmode == Workmode::PerScanline || pixels * kLookUpCost > samples) return aperture;
  // Summed events keep event e's apertures in slot e, and so do images of
  // one slice per event, whose slice e shows event e (and no slice shows
  // the events beyond the last).
  if (e >= table.depth) return make_int2(0, -1);
  int2 read = make_int2(INT_MAX, INT_MIN);
  for (int y = 0; y < p.output.height; ++y)
    for (int x = 0; x < p.output.width; ++x) {
      int2 const a = table.at<int2>(x, y, e);
      if (a.y < a.x) continue;
      read.x = std::min(read.x, a.x);
      read.y = std::max(read.y, a.y);
    }
  return make_int2(std::max(read.x, aperture.x), std::min(read.y, aperture.y));
}

template <typename T>
std::size_t PaddedSampleLines::layOut(BeamformingParameters const& p, int first, int last, bool onlyRead) {
  m_components = std::is_same_v<T, float2> || std::is_same_v<T, short2> ? 2 : 1;
  int const events = extentAlong(p.input, p.slowTimeAxis);
  m_samples = extentAlong(p.input, p.fastTimeAxis);
  // Whole 64-byte lines keep every line's start equally aligned.
  m_stride = (static_cast<std::size_t>(m_samples) + 2 * kPad + 15) / 16 * 16;
  m_eventOffsets.assign(static_cast<std::size_t>(events), 0);
  m_firstElements.assign(static_cast<std::size_t>(events), 0);
  m_lastElements.assign(static_cast<std::size_t>(events), -1);
  std::size_t lines = 0;
  for (int e = first; e < last; ++e) {
    EventInfo const& r = p.events[e];
    int2 const elements = onlyRead ? elementsRead(p, e) : make_int2(r.apertureFirst, r.apertureLast);
    if (elements.y < elements.x) continue;
    m_eventOffsets[static_cast<std::size_t>(e)] = lines * m_components * m_stride;
    m_firstElements[static_cast<std::size_t>(e)] = elements.x;
    m_lastElements[static_cast<std::size_t>(e)] = elements.y;
    lines += static_cast<std::size_t>(elements.y - elements.x + 1);
  }
  if (m_storage.size() < lines * m_components * m_stride) m_storage.resize(lines * m_components * m_stride);
  return lines;
}

template <typename T>
void PaddedSampleLines::copySamples(SampleLine<T> const& in, std::size_t l, int begin, int end) {
  for (std::size_t c = 0; c < m_components; ++c) {
    float* samples = m_storage.data() + (l * m_components + c) * m_stride + kPad;
    int const component = static_cast<int>(c);
    if (in.stride == 1) {
      for (int i = begin; i < end; ++i) samples[i] = componentOf(in.first[i], component);
    } else {
      SampleLine<T> const line = in;
      // Gathers where the instruction set has them.
#pragma omp simd
      for (int i = begin; i < end; ++i) samples[i] = componentOf(line.at(i), component);
    }
  }
}

void PaddedSampleLines::pad(std::size_t l) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t c = 0; c < m_components; ++c) {
    float* out = m_storage.data() + (l * m_components + c) * m_stride;
    std::fill(out, out + kPad, nan);
    std::fill(out + kPad + m_samples, out + m_stride, nan);
  }
}

template <typename T>
SampleLine<T> PaddedSampleLines::input(BeamformingParameters const& p, int e, int k) {
  return sampleLine<T>(p, elementIndexToChannelIndex(p.elementToChannelMap, k, e), e);
}

template <typename T>
void PaddedSampleLines::fill(BeamformingParameters const& p) {
  int const events = extentAlong(p.input, p.slowTimeAxis);
  std::size_t const lines = layOut<T>(p, 0, events, true);
  std::vector<SampleLine<T>> inputs;
  inputs.reserve(lines);
  for (int e = 0; e < events; ++e)
    for (int k = m_firstElements[static_cast<std::size_t>(e)]; k <= m_lastElements[static_cast<std::size_t>(e)]; ++k)
      inputs.push_back(input<T>(p, e, k));
  // Groups of lines in parallel, each group as one event's lines.
  constexpr std::size_t kGroup = 16;
  long long const groups = static_cast<long long>((lines + kGroup - 1) / kGroup);
#pragma omp parallel for schedule(static)
  for (long long g = 0; g < groups; ++g) {
    std::size_t const from = static_cast<std::size_t>(g) * kGroup;
    copyLines(inputs, from, std::min(from + kGroup, lines));
  }
}

template <typename T>
void PaddedSampleLines::fillEvent(BeamformingParameters const& p, int e) {
  std::size_t const lines = layOut<T>(p, e, e + 1, false);
  int const first = p.events[e].apertureFirst;
  thread_local std::vector<SampleLine<T>> inputs;
  inputs.clear();
  for (std::size_t l = 0; l < lines; ++l) inputs.push_back(input<T>(p, e, first + static_cast<int>(l)));
  copyLines(inputs, 0, lines);
}

template <typename T>
void PaddedSampleLines::copyLines(std::vector<SampleLine<T>> const& inputs, std::size_t from, std::size_t to) {
  for (std::size_t l = from; l < to; ++l) pad(l);
  // In most layouts the channels of one sample lie side by side: short
  // stretches of every line in turn read them while they are in cache,
  // instead of one line after the other along a stride.
  for (int begin = 0; begin < m_samples; begin += kStretch) {
    int const end = std::min(begin + kStretch, m_samples);
    std::size_t l = from;
#if defined(__AVX2__)
    // Lines of neighbouring channels, a block at a time, by transposes.
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, short>) {
      if (end - begin == kStretch)
        for (; l + kBlock <= to && sideBySide(inputs, l); l += kBlock) transposeStretch(inputs[l], l, begin);
    }
#endif
    for (; l < to; ++l) copySamples(inputs[l], l, begin, end);
  }
}

#if defined(__AVX2__)
template <typename T>
bool PaddedSampleLines::sideBySide(std::vector<SampleLine<T>> const& inputs, std::size_t l) {
  SampleLine<T> const& line = inputs[l];
  if (line.stride < kBlock) return false;
  for (std::size_t j = 1; j < static_cast<std::size_t>(kBlock); ++j)
    if (inputs[l + j].first != line.first + j || inputs[l + j].stride != line.stride) return false;
  return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <typename T>
void PaddedSampleLines::transposeStretch(SampleLine<T> const& in, std::size_t l, int begin) {
  for (int b = begin; b < begin + kStretch; b += kBlock) {
    Block v[kBlock];
    for (int i = 0; i < kBlock; ++i) v[i] = loadBlockRow(in.first + static_cast<std::ptrdiff_t>(b + i) * in.stride);
    transpose(v);
    for (int j = 0; j < kBlock; ++j)
      storeBlockRow(m_storage.data() + (l + static_cast<std::size_t>(j)) * m_stride + kPad + b, v[j]);
  }
}
#pragma GCC diagnostic pop
#endif

template void PaddedSampleLines::fill<float>(BeamformingParameters const& p);
template void PaddedSampleLines::fill<short>(BeamformingParameters const& p);
template void PaddedSampleLines::fill<float2>(BeamformingParameters const& p);
template void PaddedSampleLines::fill<short2>(BeamformingParameters const& p);
template void PaddedSampleLines::fillEvent<float>(BeamformingParameters const& p, int e);
template void PaddedSampleLines::fillEvent<short>(BeamformingParameters const& p, int e);
template void PaddedSampleLines::fillEvent<float2>(BeamformingParameters const& p, int e);
template void PaddedSampleLines::fillEvent<short2>(BeamformingParameters const& p, int e);

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
