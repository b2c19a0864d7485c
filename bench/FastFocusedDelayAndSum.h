#pragma once

// The yardstick of the focused beamforming benchmark: delay-and-sum of
// focused scan lines (output column x is event x) with a Hamming window,
// written for speed on its own, as a fast CPU beamformer of these frames
// would be written.
//
// - A thread takes a column: its event's samples become float lines in a
//   buffer of the thread (16 consecutive channels turned around 16 x 16
//   samples at a time in registers), which stays in its cache while the
//   column reads it.
// - 16 neighbouring pixels of the column share a vector and walk the
//   elements of their apertures together; their delays lie too far apart
//   for windows of a line, so samples and weights are gathered, lanes
//   outside their aperture or the record masked off.
// - r comes from a reciprocal square root and one Newton step, folded into
//   s = k0 + k1 r; apertures, k0 and which pixels any sample reaches are
//   computed once, in the constructor.
//
// It takes what the benchmark gives it: the default channel-data layout,
// float or 16-bit real samples and focused events, one per column.

#include "FastDelayAndSum.h"

#include "acquisition/FrameAcquisition.h"
#include "gpu/EventInfo.h"

#include <omp.h>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Valdoran::Bench {

class FastFocusedDelayAndSum {
 public:
  static constexpr int kLanes = 16;

  /// Pixel (x, y) lies at (xs[x], ys[y], 0) and shows event x; `samples`
  /// per line and `channels` per sample row in the frames it will be given.
  FastFocusedDelayAndSum(US::FrameAcquisition const& acquisition, std::vector<float> const& xs,
                         std::vector<float> const& ys, float fNumber, float scaling, int channels, int samples)
      : m_width(static_cast<int>(xs.size())),
        m_height(static_cast<int>(ys.size())),
        m_paddedHeight((m_height + kLanes - 1) / kLanes * kLanes),
        m_elements(static_cast<int>(acquisition.transducer().elementPositions().size())),
        m_channels(channels),
        m_samples(samples),
        m_last(static_cast<float>(samples - 1)),
        // Lines a power of two apart would share the caches' sets.
        m_lineLength((samples + 15) / 16 * 16 + 16),
        m_scaling(scaling),
        m_xs(xs) {
    if (acquisition.events().size() != xs.size())
      throw std::invalid_argument("the focused yardstick takes one event per column");
    for (auto const& p : acquisition.transducer().elementPositions()) {
      m_ex.push_back(static_cast<float>(p.x()));
      m_ey.push_back(static_cast<float>(p.y()));
      m_ezz.push_back(static_cast<float>(p.z() * p.z()));
    }
    m_ys.assign(static_cast<std::size_t>(m_paddedHeight), 0.0f);
    std::copy(ys.begin(), ys.end(), m_ys.begin());
    for (int n = 1; n <= m_elements; ++n)
      for (int kp = 0; kp < n; ++kp) m_weights.push_back(FastDelayAndSum::hamming(kp, n));
    std::size_t const pixels = static_cast<std::size_t>(m_width) * m_paddedHeight;
    m_first.assign(pixels, 0);
    m_size.assign(pixels, 0);
    m_weightBase.assign(pixels, 0);
    m_k0.assign(pixels, 0.0f);
    m_valid.assign(pixels, 0);
    float const pitch = static_cast<float>(acquisition.transducer().pitch());
    std::vector<US::GPU::EventInfo> const records = US::GPU::toEventInfos(acquisition);
    for (int x = 0; x < m_width; ++x) {
      US::PulseEchoEvent const& event = acquisition.events()[static_cast<std::size_t>(x)];
      US::GPU::EventInfo const& info = records[static_cast<std::size_t>(x)];
      if (info.eventType != 0) throw std::invalid_argument("the focused yardstick beamforms focused events only");
      m_info.push_back(info);
      std::vector<int> channelOfElement(static_cast<std::size_t>(m_elements), -1);
      for (int k = info.apertureFirst; k <= info.apertureLast; ++k)
        channelOfElement[static_cast<std::size_t>(k)] =
            event.receive.elementToChannelMapping[static_cast<std::size_t>(k - info.apertureFirst)];
      m_channelOfElement.push_back(channelOfElement);
      m_consecutive.push_back(consecutiveBlocks(channelOfElement));
      for (int y = 0; y < m_height; ++y) pixelGeometry(info, x, y, fNumber, pitch);
    }
    m_output.assign(static_cast<std::size_t>(m_width) * m_height, 0.0f);
  }

  /// Beamforms one frame (element type T: float or short) into `output()`:
  /// the sums times the scaling, NaN where no sample counts.
  template <typename T>
  void run(T const* frame) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int x = 0; x < m_width; ++x) column(frame, x);
  }

  float const* output() const { return m_output.data(); }
  int width() const { return m_width; }
  int height() const { return m_height; }

 private:
  /// Elements whose samples are turned around together.
  static constexpr int kBlock = 16;

  std::size_t pixelIndex(int x, int y) const { return static_cast<std::size_t>(x) * m_paddedHeight + y; }

  float distance(float px, float py, int k) const {
    float const dx = px - m_ex[static_cast<std::size_t>(k)];
    float const dy = py - m_ey[static_cast<std::size_t>(k)];
    return std::sqrt(dx * dx + dy * dy + m_ezz[static_cast<std::size_t>(k)]);
  }

  /// Aperture, transmit term and validity of pixel (x, y), by the same float
  /// arithmetic as delay-and-sum defines them.
  void pixelGeometry(US::GPU::EventInfo const& r, int x, int y, float fNumber, float pitch) {
    float const px = m_xs[static_cast<std::size_t>(x)];
    float const py = m_ys[static_cast<std::size_t>(y)];
    auto const distanceTo = [&](int k) { return distance(px, py, k); };
    FastDelayAndSum::Aperture const a = FastDelayAndSum::aperture(r, distanceTo, fNumber, pitch);
    std::size_t const i = pixelIndex(x, y);
    m_first[i] = a.first;
    m_size[i] = a.size;
    int const size = std::max(m_size[i], 1);
    m_weightBase[i] = size * (size - 1) / 2 - m_first[i];
    // The transmit time of a focused wave: through the focus, before or
    // after it.
    auto const length = [](float ax, float ay, float az) { return std::sqrt(ax * ax + ay * ay + az * az); };
    float3 const Z = r.timeZeroPoint;
    float3 const F = r.waveFiducial;
    float3 const S = r.waveStart;
    float const zeroToFocus = length(Z.x - F.x, Z.y - F.y, Z.z - F.z);
    float const pointToFocus = length(px - F.x, py - F.y, 0.0f - F.z);
    bool const beyond = (px - F.x) * (F.x - S.x) + (py - F.y) * (F.y - S.y) + (0.0f - F.z) * (F.z - S.z) > 0.0f;
    float const transmit = (beyond ? zeroToFocus + pointToFocus : zeroToFocus - pointToFocus) / r.speedOfSound;
    m_k0[i] = r.samplingFrequency * (transmit - r.startTime);
    m_valid[i] = FastDelayAndSum::anySampleCounts(r, a, transmit, distanceTo, m_last);
  }

  /// Per block of 16 elements: whether they read 16 consecutive channels of
  /// the frame, which can be turned around in registers.
  std::vector<char> consecutiveBlocks(std::vector<int> const& channelOfElement) const {
    auto const channel = [&](int k) { return std::max(channelOfElement[static_cast<std::size_t>(k)], 0); };
    std::vector<char> consecutive;
    for (int k0 = 0; k0 < m_elements; k0 += kBlock) {
      bool whole = k0 + kBlock <= m_elements && channel(k0) + kBlock <= m_channels;
      for (int k = k0 + 1; k < k0 + kBlock && whole; ++k) whole = channel(k) == channel(k0) + (k - k0);
      consecutive.push_back(whole);
    }
    return consecutive;
  }

  /// Event x's samples of every element, as floats, into `lines` (one line
  /// per element, m_lineLength apart).
  template <typename T>
  void makeLines(T const* frame, int x, std::vector<float>& lines) const {
    lines.resize(static_cast<std::size_t>(m_elements) * m_lineLength);
    T const* const event = frame + static_cast<std::size_t>(x) * m_samples * m_channels;
    std::vector<int> const& channels = m_channelOfElement[static_cast<std::size_t>(x)];
    auto const channel = [&](int k) { return std::max(channels[static_cast<std::size_t>(k)], 0); };
    auto const line = [&](int k) { return &lines[static_cast<std::size_t>(k) * m_lineLength]; };
    // Samples s0 .. s1 - 1 of elements k0 .. k1 - 1, one by one.
    auto const copy = [&](int k0, int k1, int s0, int s1) {
      for (int s = s0; s < s1; ++s) {
        T const* const row = event + static_cast<std::size_t>(s) * m_channels;
        for (int k = k0; k < k1; ++k) line(k)[s] = static_cast<float>(row[channel(k)]);
      }
    };
    int s = 0;
#if defined(__AVX512F__)
    // 16 samples of every element in turn, so that the rows of the frame
    // are read whole while they are in cache; 16 consecutive channels at a
    // time turned around in registers.
    std::vector<char> const& consecutive = m_consecutive[static_cast<std::size_t>(x)];
    for (; s + kBlock <= m_samples; s += kBlock)
      for (int k0 = 0; k0 < m_elements; k0 += kBlock) {
        if (!consecutive[static_cast<std::size_t>(k0 / kBlock)]) {
          copy(k0, std::min(k0 + kBlock, m_elements), s, s + kBlock);
          continue;
        }
        __m512 r[kBlock];
        for (int j = 0; j < kBlock; ++j)
          r[j] = FastDelayAndSum::load16(event + static_cast<std::size_t>(s + j) * m_channels + channel(k0));
        FastDelayAndSum::transpose16(r);
        for (int k = 0; k < kBlock; ++k) _mm512_storeu_ps(line(k0 + k) + s, r[k]);
      }
#endif
    copy(0, m_elements, s, m_samples);
  }

  template <typename T>
  void column(T const* frame, int x) {
    thread_local std::vector<float> lines;
    makeLines(frame, x, lines);
    for (int y0 = 0; y0 < m_height; y0 += kLanes) {
      float sums[kLanes];
      vectorSums(lines.data(), x, y0, sums);
      for (int y = y0; y < std::min(y0 + kLanes, m_height); ++y)
        m_output[static_cast<std::size_t>(y) * m_width + x] =
            m_valid[pixelIndex(x, y)] ? sums[y - y0] * m_scaling : NAN;
    }
  }

  /// The elements that the apertures of the vector at (x, y0) hold.
  void elementsOfVector(std::size_t at, int& kFirst, int& kLast) const {
    kFirst = INT_MAX;
    kLast = -1;
    for (int lane = 0; lane < kLanes; ++lane) {
      if (m_size[at + lane] == 0) continue;
      kFirst = std::min(kFirst, m_first[at + lane]);
      kLast = std::max(kLast, m_first[at + lane] + m_size[at + lane] - 1);
    }
  }

#if defined(__AVX512F__)
  void vectorSums(float const* lines, int x, int y0, float* sums) const {
    std::size_t const at = pixelIndex(x, y0);
    int kFirst, kLast;
    elementsOfVector(at, kFirst, kLast);
    US::GPU::EventInfo const& r = m_info[static_cast<std::size_t>(x)];
    __m512 const one = _mm512_set1_ps(1.0f);
    __m512 const half = _mm512_set1_ps(0.5f);
    __m512 const zero = _mm512_setzero_ps();
    __m512 const last = _mm512_set1_ps(m_last);
    __m512 const k1 = _mm512_set1_ps(r.samplingFrequency / r.speedOfSound);
    __m512 const px = _mm512_set1_ps(m_xs[static_cast<std::size_t>(x)]);
    __m512 const py = _mm512_loadu_ps(&m_ys[static_cast<std::size_t>(y0)]);
    __m512 const k0 = _mm512_loadu_ps(&m_k0[at]);
    __m512i const first = _mm512_loadu_si512(&m_first[at]);
    __m512i const size = _mm512_loadu_si512(&m_size[at]);
    __m512i const weightBase = _mm512_loadu_si512(&m_weightBase[at]);
    __m512 sum = zero;
    for (int k = kFirst; k <= kLast; ++k) {
      __m512 const dx = _mm512_sub_ps(px, _mm512_set1_ps(m_ex[static_cast<std::size_t>(k)]));
      __m512 const dy = _mm512_sub_ps(py, _mm512_set1_ps(m_ey[static_cast<std::size_t>(k)]));
      __m512 const dzz = _mm512_set1_ps(m_ezz[static_cast<std::size_t>(k)]);
      __m512 const r2 = _mm512_fmadd_ps(dx, dx, _mm512_fmadd_ps(dy, dy, dzz));
      __m512 const y = _mm512_maskz_rsqrt14_ps(0xffff, r2);
      __m512 const t = _mm512_mul_ps(r2, y);
      __m512 const error = _mm512_fnmadd_ps(t, y, one);
      __m512 const s = _mm512_fmadd_ps(_mm512_mul_ps(t, k1), _mm512_fmadd_ps(error, half, one), k0);
      __mmask16 const inside =
          _mm512_cmp_epu32_mask(_mm512_sub_epi32(_mm512_set1_epi32(k), first), size, _MM_CMPINT_LT);
      __mmask16 const m =
          _mm512_mask_cmp_ps_mask(_mm512_mask_cmp_ps_mask(inside, s, zero, _CMP_GE_OQ), s, last, _CMP_LT_OQ);
      __m512i const i = _mm512_maskz_cvttps_epi32(0xffff, s);
      __m512 const f = _mm512_sub_ps(s, _mm512_maskz_cvtepi32_ps(0xffff, i));
      float const* const line = lines + static_cast<std::size_t>(k) * m_lineLength;
      __m512 const a = _mm512_mask_i32gather_ps(zero, m, i, line, 4);
      __m512 const b = _mm512_mask_i32gather_ps(zero, m, i, line + 1, 4);
      __m512 const w = _mm512_mask_i32gather_ps(zero, m, _mm512_add_epi32(weightBase, _mm512_set1_epi32(k)),
                                                m_weights.data(), 4);
      sum = _mm512_fmadd_ps(w, _mm512_fmadd_ps(f, _mm512_sub_ps(b, a), a), sum);
    }
    _mm512_storeu_ps(sums, sum);
  }
#else
  /// Without AVX-512: the lanes side by side for the compiler to vectorise.
  void vectorSums(float const* lines, int x, int y0, float* sums) const {
    std::size_t const at = pixelIndex(x, y0);
    int kFirst, kLast;
    elementsOfVector(at, kFirst, kLast);
    US::GPU::EventInfo const& r = m_info[static_cast<std::size_t>(x)];
    float const k1 = r.samplingFrequency / r.speedOfSound;
    float const px = m_xs[static_cast<std::size_t>(x)];
    float const* const py = &m_ys[static_cast<std::size_t>(y0)];
    float const* const k0 = &m_k0[at];
    int const* const first = &m_first[at];
    int const* const size = &m_size[at];
    int const* const weightBase = &m_weightBase[at];
    for (int lane = 0; lane < kLanes; ++lane) sums[lane] = 0.0f;
    for (int k = kFirst; k <= kLast; ++k) {
      float const dx = px - m_ex[static_cast<std::size_t>(k)];
      float const ezz = m_ezz[static_cast<std::size_t>(k)];
      float const ey = m_ey[static_cast<std::size_t>(k)];
      float const* const line = lines + static_cast<std::size_t>(k) * m_lineLength;
#pragma omp simd
      for (int lane = 0; lane < kLanes; ++lane) {
        float const dy = py[lane] - ey;
        float const s = k0[lane] + k1 * std::sqrt(dx * dx + dy * dy + ezz);
        bool const use = static_cast<unsigned>(k - first[lane]) < static_cast<unsigned>(size[lane]) && s >= 0.0f &&
                         s < m_last;
        int const i = use ? static_cast<int>(s) : 0;
        float const a = line[i];
        float const value = a + (s - static_cast<float>(i)) * (line[i + 1] - a);
        float const w = use ? m_weights[static_cast<std::size_t>(weightBase[lane] + k)] : 0.0f;
        sums[lane] = std::fma(w, use ? value : 0.0f, sums[lane]);
      }
    }
  }
#endif

  int m_width;
  int m_height;
  int m_paddedHeight;
  int m_elements;
  int m_channels;
  int m_samples;
  float m_last;
  int m_lineLength;
  float m_scaling;
  std::vector<float> m_xs;
  std::vector<float> m_ys;
  std::vector<float> m_ex, m_ey, m_ezz;
  std::vector<US::GPU::EventInfo> m_info;
  std::vector<std::vector<int>> m_channelOfElement;
  // Per column: which blocks of elements read consecutive channels.
  std::vector<std::vector<char>> m_consecutive;
  std::vector<float> m_weights;
  // Per column and pixel (columns padded to whole vectors).
  std::vector<int> m_first, m_size, m_weightBase;
  std::vector<float> m_k0;
  std::vector<std::uint8_t> m_valid;
  std::vector<float> m_output;
};

}  // namespace Valdoran::Bench
