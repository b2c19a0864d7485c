#pragma once

// The beamforming benchmarks' yardstick: delay-and-sum of plane-wave frames
// into a regular grid of pixels with a Hamming window, written for speed on
// its own, as a fast CPU beamformer of these frames would be written.
//
// - 16 neighbouring pixels of a row share a vector and walk the elements of
//   their apertures together, each sum kept in a register.
// - Per frame, the samples of every element that a pixel reads become one
//   float line padded with zeros, so that a window of 32 or 64 samples
//   around the vector's delays can be read without bounds checks.
// - The distance r comes from a reciprocal square root and one Newton step,
//   folded into the sample position s = k0 + k1 r (k1 per event; k0, linear
//   in the pixel's position, per vector from the event's plane wave).
// - With AVX-512 both interpolation samples of the 16 lanes come out of one
//   window of the line by permutes; a vector whose delays spread too far for
//   the window gathers them instead.
// - The window weights come out of zero-padded tables laid out so that, for
//   the vector's lanes, one element further is one fixed step further in the
//   table: a window of the table and a permute give all 16 weights, and a
//   lane outside its aperture reads a 0, which leaves its sum exactly as it
//   was. A vector whose lanes no layout keeps together takes its weights
//   from two windows (of one layout or two), else gathers them from the
//   plain table.
// - What depends only on the geometry (apertures, layouts, which pixels any
//   sample reaches) is computed once, in the constructor, and events whose
//   apertures are the same share it: a frame then reads one set of
//   per-pixel tables, not one per event.
//
// It takes what the benchmarks give it: the default channel-data layout
// (channels, fast time, slow time), float or 16-bit real samples, plane
// waves, and a map whose rows each lie at one depth.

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

class FastDelayAndSum {
 public:
  static constexpr int kLanes = 16;

  /// Pixel (x, y) lies at (xs[x], ys[y], 0); `samples` per line and
  /// `channels` per sample row in the frames it will be given.
  FastDelayAndSum(US::FrameAcquisition const& acquisition, std::vector<float> const& xs, std::vector<float> const& ys,
                  float fNumber, float scaling, int channels, int samples)
      : m_width(static_cast<int>(xs.size())),
        m_height(static_cast<int>(ys.size())),
        m_vectors((m_width + kLanes - 1) / kLanes),
        m_paddedWidth(m_vectors * kLanes),
        m_elements(static_cast<int>(acquisition.transducer().elementPositions().size())),
        m_events(static_cast<int>(acquisition.events().size())),
        m_channels(channels),
        m_samples(samples),
        m_last(static_cast<float>(samples - 1)),
        m_scaling(scaling),
        m_ys(ys) {
    for (auto const& p : acquisition.transducer().elementPositions()) {
      m_ex.push_back(static_cast<float>(p.x()));
      m_ey.push_back(static_cast<float>(p.y()));
      m_ez.push_back(static_cast<float>(p.z()));
    }
    m_px.assign(static_cast<std::size_t>(m_paddedWidth), 0.0f);
    std::copy(xs.begin(), xs.end(), m_px.begin());
    buildWeightTables();
    std::size_t const perEvent = static_cast<std::size_t>(m_height) * m_paddedWidth;
    std::vector<int> first(perEvent), size(perEvent);
    m_valid.assign(static_cast<std::size_t>(m_height) * m_width, 0);
    m_lineOfElement.assign(static_cast<std::size_t>(m_events) * m_elements, -1);
    float const pitch = static_cast<float>(acquisition.transducer().pitch());
    std::vector<US::GPU::EventInfo> const records = US::GPU::toEventInfos(acquisition);
    for (int e = 0; e < m_events; ++e) {
      US::PulseEchoEvent const& event = acquisition.events()[static_cast<std::size_t>(e)];
      US::GPU::EventInfo const& info = records[static_cast<std::size_t>(e)];
      if (info.eventType != 1) throw std::invalid_argument("the yardstick beamforms plane waves only");
      m_k1.push_back(info.samplingFrequency / info.speedOfSound);
      m_transmits.push_back({info.timeZeroPoint.x, info.waveFiducial.x, info.timeZeroPoint.y, info.waveFiducial.y,
                             (0.0f - info.timeZeroPoint.z) * info.waveFiducial.z, info.speedOfSound,
                             info.samplingFrequency, info.startTime});
      for (int k = info.apertureFirst; k <= info.apertureLast; ++k)
        m_lineOfElement[static_cast<std::size_t>(e) * m_elements + k] =
            event.receive.elementToChannelMapping[static_cast<std::size_t>(k - info.apertureFirst)];
      std::fill(first.begin(), first.end(), 0);
      std::fill(size.begin(), size.end(), 0);
      for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x) {
          Aperture const a = pixelGeometry(info, x, y, fNumber, pitch);
          first[static_cast<std::size_t>(y) * m_paddedWidth + x] = a.first;
          size[static_cast<std::size_t>(y) * m_paddedWidth + x] = a.size;
        }
      m_groupOfEvent.push_back(apertureGroup(first, size));
      readElements(first, size);
    }
    m_lineLength = kPadding + m_samples + kPadding;
    // The padding stays zero; only the samples are written per frame.
    m_lines.assign(static_cast<std::size_t>(m_events) * m_elements * m_lineLength, 0.0f);
    m_output.assign(static_cast<std::size_t>(m_height) * m_width, 0.0f);
  }

  /// Beamforms one frame (element type T: float or short) into `output()`:
  /// the compounded sums times the scaling, NaN where no sample counts.
  template <typename T>
  void run(T const* frame) {
#pragma omp parallel
    {
      makeLines(frame);
#pragma omp for schedule(dynamic, 1)
      for (int y = 0; y < m_height; y += kRows) rows(y, std::min(y + kRows, m_height));
    }
  }

  float const* output() const { return m_output.data(); }
  int width() const { return m_width; }
  int height() const { return m_height; }

  // Shared with the focused yardstick.

  static float hamming(int kp, int n) {
    float const alpha = (1.0f / static_cast<float>(n)) * (static_cast<float>(kp) * (2.0f * 3.14159265358979323846f));
    return 0.54f - 0.46f * std::cos(alpha);
  }

  /// The receive elements of a pixel: `size` from `first`, none (0, 0)
  /// when the aperture closes.
  struct Aperture {
    int first = 0;
    int size = 0;
  };

  /// The pixel's aperture in event r, by the same float arithmetic as
  /// delay-and-sum defines it: the elements within the f-number around the
  /// nearest one, clipped to the event's. `distanceTo(k)`: the pixel's
  /// distance to element k.
  template <typename DistanceTo>
  static Aperture aperture(US::GPU::EventInfo const& r, DistanceTo const& distanceTo, float fNumber, float pitch) {
    int centre = r.apertureFirst;
    float best = INFINITY;
    for (int k = r.apertureFirst; k <= r.apertureLast; ++k)
      if (float const d = distanceTo(k); d < best) {
        best = d;
        centre = k;
      }
    float const q = distanceTo(centre) / fNumber / pitch;
    long long const n = std::isnan(q) ? 0 : static_cast<long long>(std::round(std::min(q, 2e9f)));
    long long const first = std::max<long long>(centre - n / 2, r.apertureFirst);
    long long const last = std::min<long long>(centre + n / 2, r.apertureLast);
    if (last < first) return {};
    return {static_cast<int>(first), static_cast<int>(last - first + 1)};
  }

  /// Whether any element of `a` reads a sample of the record (samples 0 up
  /// to `lastSample`) for a pixel of transmit time `transmit`.
  template <typename DistanceTo>
  static bool anySampleCounts(US::GPU::EventInfo const& r, Aperture a, float transmit, DistanceTo const& distanceTo,
                              float lastSample) {
    for (int k = a.first; k < a.first + a.size; ++k) {
      float const s = r.samplingFrequency * ((transmit + distanceTo(k) / r.speedOfSound) - r.startTime);
      if (s >= 0.0f && s < lastSample) return true;
    }
    return false;
  }

 private:
  /// Zeros on each side of a padded line: more than a sample window reaches
  /// past the line.
  static constexpr int kPadding = 96;
  /// Zeros around every window in the weight tables.
  static constexpr int kTablePadding = 64;
  /// How far apart lanes may be in one window of a weight table.
  static constexpr int kWindow = 32;
  /// Rows that a thread beamforms together (rows()).
  static constexpr int kRows = 8;

  /// A window of a weight table: its index for the vector's lowest lane at
  /// the first element, and its step per element.
  struct WeightWindow {
    int base = 0;
    int step = 1;
  };

  /// What a vector of 16 pixels does for one event: the elements it walks,
  /// the lanes that beamform, and where its weights come from: one window,
  /// two (the lanes of `second` from the second), or none (gathered).
  struct Plan {
    int kFirst = 0;
    int kLast = -1;
    WeightWindow windows[2];
    std::uint16_t active = 0;
    std::uint16_t second = 0;
    std::uint8_t windowCount = 0;
  };

  /// Pixel (x, y) in the tables of aperture group g.
  std::size_t pixelIndex(int g, int y, int x) const {
    return (static_cast<std::size_t>(g) * m_height + y) * m_paddedWidth + x;
  }

  /// The group whose apertures are `first` and `size` (per row and padded
  /// pixel); a new one, planned, when no group has them.
  int apertureGroup(std::vector<int> const& first, std::vector<int> const& size) {
    std::size_t const perGroup = first.size();
    int const groups = static_cast<int>(m_first.size() / perGroup);
    for (int g = 0; g < groups; ++g) {
      auto const from = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(g) * perGroup);
      if (std::equal(first.begin(), first.end(), m_first.begin() + from) &&
          std::equal(size.begin(), size.end(), m_size.begin() + from))
        return g;
    }
    m_first.insert(m_first.end(), first.begin(), first.end());
    m_size.insert(m_size.end(), size.begin(), size.end());
    m_weightOffset.resize(m_first.size(), 0);
    m_plans.resize(static_cast<std::size_t>(groups + 1) * m_height * m_vectors);
    for (int y = 0; y < m_height; ++y)
      for (int v = 0; v < m_vectors; ++v) planVector(groups, y, v);
    return groups;
  }

  /// The four weight layouts, one after the other:
  /// - by size: row n holds the weights of aperture size n at kTablePadding +
  ///   kp (lanes of one size, apart by their first elements: step 1);
  /// - by position from the first element: row kTablePadding + kp, column n
  ///   (lanes of one first element, apart by size: step one row);
  /// - by position from past the last element: row kTablePadding + (n - kp),
  ///   column n (lanes of one last element: step minus one row);
  /// - plain: n (n - 1) / 2 + kp, for the gathers.
  void buildWeightTables() {
    int const n = m_elements;
    m_bySizeRow = kTablePadding + n + 3 * kTablePadding;
    m_byPositionRow = n + 1 + kTablePadding;
    int const positionRows = n + 2 * kTablePadding + 1;
    m_bySizeStart = 0;
    m_fromFirstStart = m_bySizeStart + (n + 1) * m_bySizeRow;
    m_fromLastStart = m_fromFirstStart + positionRows * m_byPositionRow;
    m_plainStart = m_fromLastStart + positionRows * m_byPositionRow;
    m_weights.assign(static_cast<std::size_t>(m_plainStart) + static_cast<std::size_t>(n) * (n + 1) / 2 + kTablePadding,
                     0.0f);
    for (int size = 1; size <= n; ++size)
      for (int kp = 0; kp < size; ++kp) {
        float const w = hamming(kp, size);
        m_weights[static_cast<std::size_t>(m_bySizeStart + size * m_bySizeRow + kTablePadding + kp)] = w;
        m_weights[static_cast<std::size_t>(m_fromFirstStart + (kTablePadding + kp) * m_byPositionRow + size)] = w;
        m_weights[static_cast<std::size_t>(m_fromLastStart + (kTablePadding + size - kp) * m_byPositionRow + size)] = w;
        m_weights[static_cast<std::size_t>(m_plainStart) + static_cast<std::size_t>(size) * (size - 1) / 2 + kp] = w;
      }
  }

  /// Aperture of pixel (x, y) in event r, and whether a sample of it counts,
  /// by the same float arithmetic as delay-and-sum defines them.
  Aperture pixelGeometry(US::GPU::EventInfo const& r, int x, int y, float fNumber, float pitch) {
    float const px = m_px[static_cast<std::size_t>(x)];
    float const py = m_ys[static_cast<std::size_t>(y)];
    auto const distanceTo = [&](int k) {
      float const dx = px - m_ex[static_cast<std::size_t>(k)];
      float const dy = py - m_ey[static_cast<std::size_t>(k)];
      float const dz = 0.0f - m_ez[static_cast<std::size_t>(k)];
      return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    // A pixel off the map (NaN) has no sample that counts: left inactive.
    Aperture const a = std::isnan(px) || std::isnan(py) ? Aperture{} : aperture(r, distanceTo, fNumber, pitch);
    float const transmit = ((px - r.timeZeroPoint.x) * r.waveFiducial.x + (py - r.timeZeroPoint.y) * r.waveFiducial.y +
                            (0.0f - r.timeZeroPoint.z) * r.waveFiducial.z) /
                           r.speedOfSound;
    // Valid when a sample of any event counts.
    if (anySampleCounts(r, a, transmit, distanceTo, m_last)) m_valid[static_cast<std::size_t>(y) * m_width + x] = 1;
    return a;
  }

  /// The weight index of lane (first, size) at element 0 in a layout, and
  /// the layout's step per element.
  struct Layout {
    int step;
    int (*offset)(FastDelayAndSum const&, int first, int size);
  };

  std::vector<Layout> layouts() const {
    return {
        {1,
         [](FastDelayAndSum const& d, int first, int size) {
           return d.m_bySizeStart + size * d.m_bySizeRow + kTablePadding - first;
         }},
        {m_byPositionRow,
         [](FastDelayAndSum const& d, int first, int size) {
           return d.m_fromFirstStart + (kTablePadding - first) * d.m_byPositionRow + size;
         }},
        {-m_byPositionRow,
         [](FastDelayAndSum const& d, int first, int size) {
           return d.m_fromLastStart + (kTablePadding + first + size) * d.m_byPositionRow + size;
         }},
    };
  }

  /// The elements, lanes and weight layout of vector v of row y in aperture
  /// group g.
  void planVector(int g, int y, int v) {
    Plan& plan = m_plans[(static_cast<std::size_t>(g) * m_height + y) * m_vectors + v];
    std::size_t const base = pixelIndex(g, y, v * kLanes);
    int kFirst = INT_MAX;
    int kLast = -1;
    for (int lane = 0; lane < kLanes; ++lane) {
      int const size = m_size[base + lane];
      if (v * kLanes + lane >= m_width || size == 0) continue;
      plan.active = static_cast<std::uint16_t>(plan.active | (1u << lane));
      kFirst = std::min(kFirst, m_first[base + lane]);
      kLast = std::max(kLast, m_first[base + lane] + size - 1);
    }
    if (!plan.active) return;
    plan.kFirst = kFirst;
    plan.kLast = kLast;
    std::vector<Layout> const all = layouts();
    auto const offset = [&](Layout const& layout, int lane) {
      return layout.offset(*this, m_first[base + lane], m_size[base + lane]);
    };
    // The lanes of `lanes` whose offsets lie in the window from `lowest`.
    auto const inWindow = [&](Layout const& layout, unsigned lanes, int lowest) {
      unsigned fit = 0;
      for (int lane = 0; lane < kLanes; ++lane)
        if (lanes & (1u << lane) && offset(layout, lane) - lowest >= 0 && offset(layout, lane) - lowest < kWindow)
          fit |= 1u << lane;
      return fit;
    };
    auto const lowestOf = [&](Layout const& layout, unsigned lanes) {
      int lowest = INT_MAX;
      for (int lane = 0; lane < kLanes; ++lane)
        if (lanes & (1u << lane)) lowest = std::min(lowest, offset(layout, lane));
      return lowest;
    };
    auto const use = [&](int window, Layout const& layout, unsigned lanes) {
      int const lowest = lowestOf(layout, lanes);
      for (int lane = 0; lane < kLanes; ++lane)
        if (lanes & (1u << lane)) m_weightOffset[base + lane] = offset(layout, lane) - lowest;
      plan.windows[window] = {lowest + kFirst * layout.step, layout.step};
    };
    unsigned const active = plan.active;
    for (Layout const& layout : all)
      if (inWindow(layout, active, lowestOf(layout, active)) == active) {
        use(0, layout, active);
        plan.windowCount = 1;
        return;
      }
    // Lanes at the edge of the array's clipping, or between two aperture
    // sizes: the lanes of one window from one layout, the rest from another.
    for (Layout const& first : all)
      for (int anchor = 0; anchor < kLanes; ++anchor) {
        if (!(active & (1u << anchor))) continue;
        unsigned const lanes = inWindow(first, active, offset(first, anchor));
        unsigned const rest = active & ~lanes;
        for (Layout const& second : all)
          if (inWindow(second, rest, lowestOf(second, rest)) == rest) {
            use(0, first, lanes);
            use(1, second, rest);
            plan.second = static_cast<std::uint16_t>(rest);
            plan.windowCount = 2;
            return;
          }
      }
    for (int lane = 0; lane < kLanes; ++lane) {
      int const size = std::max(m_size[base + lane], 1);
      m_weightOffset[base + lane] = m_plainStart + size * (size - 1) / 2 - m_first[base + lane];
    }
  }

  /// Lines copied together.
  static constexpr int kBlock = 16;

  /// Notes the elements that the apertures `first` and `size` of an event
  /// hold: the lines that its frames need.
  void readElements(std::vector<int> const& first, std::vector<int> const& size) {
    int lowest = INT_MAX;
    int highest = -1;
    for (std::size_t i = 0; i < first.size(); ++i)
      if (size[i] > 0) {
        lowest = std::min(lowest, first[i]);
        highest = std::max(highest, first[i] + size[i] - 1);
      }
    m_elementsRead.push_back(highest < 0 ? ElementRange{} : ElementRange{lowest, highest});
    if (highest >= 0) m_blocksRead = std::max(m_blocksRead, highest / kBlock - lowest / kBlock + 1);
  }

  /// The samples of every element that a pixel reads, of every event, as
  /// floats, into its padded line.
  template <typename T>
  void makeLines(T const* frame) {
    int const blocks = m_blocksRead;
#pragma omp for schedule(static)
    for (int job = 0; job < m_events * blocks; ++job) {
      int const e = job / blocks;
      ElementRange const& read = m_elementsRead[static_cast<std::size_t>(e)];
      int const k0 = (read.first / kBlock + job % blocks) * kBlock;
      if (k0 > read.last) continue;
      int const k1 = std::min(k0 + kBlock, m_elements);
      T const* const event = frame + static_cast<std::size_t>(e) * m_samples * m_channels;
      int channel[kBlock];
      float* line[kBlock];
      for (int k = k0; k < k1; ++k) {
        int const c = m_lineOfElement[static_cast<std::size_t>(e) * m_elements + k];
        channel[k - k0] = c < 0 ? 0 : c;
        line[k - k0] = &m_lines[(static_cast<std::size_t>(e) * m_elements + k) * m_lineLength + kPadding];
      }
      int s = 0;
#if defined(__AVX512F__)
      // 16 consecutive channels: 16 x 16 samples at a time, turned around in
      // registers.
      bool consecutive = k1 - k0 == kBlock && channel[0] + kBlock <= m_channels;
      for (int k = 1; k < kBlock && consecutive; ++k) consecutive = channel[k] == channel[0] + k;
      if (consecutive)
        for (; s + kBlock <= m_samples; s += kBlock) {
          __m512 r[kBlock];
          for (int j = 0; j < kBlock; ++j) r[j] = load16(event + static_cast<std::size_t>(s + j) * m_channels + channel[0]);
          transpose16(r);
          for (int k = 0; k < kBlock; ++k) _mm512_storeu_ps(line[k] + s, r[k]);
        }
#endif
      for (; s < m_samples; ++s) {
        T const* const row = event + static_cast<std::size_t>(s) * m_channels;
        for (int k = 0; k < k1 - k0; ++k) line[k][s] = static_cast<float>(row[channel[k]]);
      }
    }
  }

#if defined(__AVX512F__)
 public:
  // Shared with the focused yardstick.
  static inline __m512 load16(float const* p) { return _mm512_loadu_ps(p); }
  static inline __m512 load16(short const* p) {
    return _mm512_maskz_cvtepi32_ps(
        kAll, _mm512_maskz_cvtepi16_epi32(kAll, _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p))));
  }

  /// Row j of the 16 x 16 floats in r becomes column j.
  static inline void transpose16(__m512 r[16]) {
    __m512 t[16];
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm512_mask_unpacklo_ps(r[2 * i], kAll, r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_mask_unpackhi_ps(r[2 * i], kAll, r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
      r[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
      r[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0xee);
      r[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
      r[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xee);
    }
    for (int i = 0; i < 4; ++i) {
      t[i] = _mm512_mask_shuffle_f32x4(r[i], kAll, r[i], r[i + 4], 0x88);
      t[i + 4] = _mm512_mask_shuffle_f32x4(r[i], kAll, r[i], r[i + 4], 0xdd);
      t[i + 8] = _mm512_mask_shuffle_f32x4(r[i + 8], kAll, r[i + 8], r[i + 12], 0x88);
      t[i + 12] = _mm512_mask_shuffle_f32x4(r[i + 8], kAll, r[i + 8], r[i + 12], 0xdd);
    }
    for (int i = 0; i < 4; ++i) {
      r[i] = _mm512_mask_shuffle_f32x4(t[i], kAll, t[i], t[i + 8], 0x88);
      r[i + 4] = _mm512_mask_shuffle_f32x4(t[i + 4], kAll, t[i + 4], t[i + 12], 0x88);
      r[i + 8] = _mm512_mask_shuffle_f32x4(t[i], kAll, t[i], t[i + 8], 0xdd);
      r[i + 12] = _mm512_mask_shuffle_f32x4(t[i + 4], kAll, t[i + 4], t[i + 12], 0xdd);
    }
  }

 private:
#endif

  /// Stores a compounded sum as the output does: scaled, NaN where no
  /// sample counts.
  void store(float const* sums, int y, int x0) {
    int const n = std::min(kLanes, m_width - x0);
    std::size_t const i = static_cast<std::size_t>(y) * m_width + x0;
    for (int lane = 0; lane < n; ++lane)
      m_output[i + lane] = m_valid[i + lane] ? sums[lane] * m_scaling : NAN;
  }

  /// Rows y0 up to y1, one event after the other: every element's sample
  /// line is read over a few hundred samples per event and row, and the
  /// next row reads nearly the same ones, so the block's rows of one event
  /// find them in the core's cache, where those of all events together
  /// would not fit. Each pixel still adds its events in order.
  void rows(int y0, int y1) {
    std::size_t const elements = static_cast<std::size_t>(m_elements);
    std::size_t const width = static_cast<std::size_t>(m_paddedWidth);
    thread_local std::vector<float> dy2;
    dy2.resize(kRows * elements);
    for (int y = y0; y < y1; ++y) {
      float const py = m_ys[static_cast<std::size_t>(y)];
      for (std::size_t k = 0; k < elements; ++k) {
        float const dy = py - m_ey[k];
        float const dz = 0.0f - m_ez[k];
        dy2[static_cast<std::size_t>(y - y0) * elements + k] = dy * dy + dz * dz;
      }
    }
    thread_local std::vector<float> totals;
    totals.assign(kRows * width, 0.0f);
    for (int e = 0; e < m_events; ++e) {
      int const g = m_groupOfEvent[static_cast<std::size_t>(e)];
      for (int y = y0; y < y1; ++y) {
        std::size_t const r = static_cast<std::size_t>(y - y0);
        for (int v = 0; v < m_vectors; ++v)
          if (Plan const& plan = m_plans[(static_cast<std::size_t>(g) * m_height + y) * m_vectors + v]; plan.active)
            addEvent(plan, e, pixelIndex(g, y, v * kLanes), y, v, &dy2[r * elements],
                     &totals[r * width + static_cast<std::size_t>(v) * kLanes]);
      }
    }
    for (int y = y0; y < y1; ++y)
      for (int v = 0; v < m_vectors; ++v)
        store(&totals[static_cast<std::size_t>(y - y0) * width + static_cast<std::size_t>(v) * kLanes], y, v * kLanes);
  }

#if defined(__AVX512F__)
  // The masked forms with every lane selected are the same instructions; the
  // plain ones start from an undefined register that GCC 12 warns of.
  static constexpr __mmask16 kAll = 0xffff;

  /// Both interpolation samples of the lanes in `m` at sample positions i
  /// (and i + 1) of `line`: from one window of 32 samples around lane 8's
  /// position when every lane fits in it, else from one of 64, else gathered.
  static inline void samples(float const* line, __m512i i, __mmask16 m, int lowest, int highest, __m512& a,
                             __m512& b) {
    if (window(line, i, m, lowest, highest, a, b)) return;
    a = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, i, line, 4);
    b = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, i, line + 1, 4);
  }

  /// The samples from a window of the line, when lanes `m` fit in one.
  static inline bool window(float const* line, __m512i i, __mmask16 m, int lowest, int highest, __m512& a,
                            __m512& b) {
    int const reference = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, i, 2));
    int const base = std::clamp(reference, lowest + 15, highest + 15) - 15;
    __m512i const index = _mm512_sub_epi32(i, _mm512_set1_epi32(base));
    if (_mm512_mask_cmp_epu32_mask(m, index, _mm512_set1_epi32(30), _MM_CMPINT_LE) == m) {
      float const* w = line + base;
      a = _mm512_permutex2var_ps(_mm512_loadu_ps(w), index, _mm512_loadu_ps(w + 16));
      b = _mm512_permutex2var_ps(_mm512_loadu_ps(w + 1), index, _mm512_loadu_ps(w + 17));
      return true;
    }
    int const wide = std::clamp(reference, lowest + 31, highest + 31) - 31;
    __m512i const wideIndex = _mm512_sub_epi32(i, _mm512_set1_epi32(wide));
    if (_mm512_mask_cmp_epu32_mask(m, wideIndex, _mm512_set1_epi32(62), _MM_CMPINT_LE) == m) {
      float const* w = line + wide;
      __mmask16 const upper = _mm512_test_epi32_mask(wideIndex, _mm512_set1_epi32(32));
      a = _mm512_mask_blend_ps(upper, _mm512_permutex2var_ps(_mm512_loadu_ps(w), wideIndex, _mm512_loadu_ps(w + 16)),
                               _mm512_permutex2var_ps(_mm512_loadu_ps(w + 32), wideIndex, _mm512_loadu_ps(w + 48)));
      b = _mm512_mask_blend_ps(upper,
                               _mm512_permutex2var_ps(_mm512_loadu_ps(w + 1), wideIndex, _mm512_loadu_ps(w + 17)),
                               _mm512_permutex2var_ps(_mm512_loadu_ps(w + 33), wideIndex, _mm512_loadu_ps(w + 49)));
      return true;
    }
    return false;
  }

  /// The weighted sum of one event over the plan's elements.
  template <int Windows>
  __m512 eventSum(Plan const& plan, int e, std::size_t pixels, __m512 px, float py, float const* dy2) const {
    __m512 const zero = _mm512_setzero_ps();
    // The highest whole sample position that counts: s < samples - 1.
    __m512i const lastWhole = _mm512_set1_epi32(m_samples - 2);
    // k1 r = r0 (3/2 k1 - 1/2 k1 r0 y), r0 = r2 y: the Newton step with k1
    // folded in.
    float const k1 = m_k1[static_cast<std::size_t>(e)];
    __m512 const k1ThreeHalves = _mm512_set1_ps(1.5f * k1);
    __m512 const k1Half = _mm512_set1_ps(0.5f * k1);
    __m512 const k0 = transmitPosition(e, px, py);
    // Windowed: each lane's place in its window; else its plain table offset.
    __m512i const offsets = _mm512_loadu_si512(&m_weightOffset[pixels]);
    __m512i const first = _mm512_loadu_si512(&m_first[pixels]);
    __m512i const size = _mm512_loadu_si512(&m_size[pixels]);
    __mmask16 const active = plan.active;
    float const* const lines = &m_lines[static_cast<std::size_t>(e) * m_elements * m_lineLength + kPadding];
    float const* const table = m_weights.data();
    int const lowest = -kPadding;
    int const highest = m_samples + kPadding - 66;
    int weight = plan.windows[0].base;
    int weight2 = plan.windows[1].base;
    __m512 sum = zero;
    for (int k = plan.kFirst; k <= plan.kLast;
         ++k, weight += plan.windows[0].step, weight2 += plan.windows[1].step) {
      __m512 const dx = _mm512_sub_ps(px, _mm512_set1_ps(m_ex[static_cast<std::size_t>(k)]));
      __m512 const r2 = _mm512_fmadd_ps(dx, dx, _mm512_set1_ps(dy2[k]));
      __m512 const y = _mm512_maskz_rsqrt14_ps(kAll, r2);
      __m512 const r0 = _mm512_mul_ps(r2, y);
      __m512 const s = _mm512_fmadd_ps(r0, _mm512_fnmadd_ps(_mm512_mul_ps(r0, y), k1Half, k1ThreeHalves), k0);
      // Rounded down, the position counts when 0 <= i <= samples - 2, one
      // unsigned compare; NaN and positions beyond the integers give
      // INT_MIN, which fails it.
      __m512i const i = _mm512_maskz_cvt_roundps_epi32(kAll, s, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      __mmask16 const m = _mm512_mask_cmp_epu32_mask(active, i, lastWhole, _MM_CMPINT_LE);
      __m512 const f = _mm512_sub_ps(s, _mm512_maskz_cvtepi32_ps(kAll, i));
      __m512 a, b;
      float const* const line = lines + static_cast<std::size_t>(k) * m_lineLength;
      if (!window(line, i, m, lowest, highest, a, b)) {
        // Lanes outside their apertures weigh 0: only the others need to fit.
        __mmask16 const inside =
            _mm512_mask_cmp_epu32_mask(m, _mm512_sub_epi32(_mm512_set1_epi32(k), first), size, _MM_CMPINT_LT);
        samples(line, i, inside, lowest, highest, a, b);
      }
      __m512 const value = _mm512_fmadd_ps(f, _mm512_sub_ps(b, a), a);
      __m512 w;
      if constexpr (Windows >= 1)
        w = _mm512_maskz_permutex2var_ps(m, _mm512_loadu_ps(table + weight), offsets,
                                         _mm512_loadu_ps(table + weight + 16));
      if constexpr (Windows == 2)
        w = _mm512_mask_blend_ps(plan.second, w,
                                 _mm512_maskz_permutex2var_ps(m, _mm512_loadu_ps(table + weight2), offsets,
                                                              _mm512_loadu_ps(table + weight2 + 16)));
      if constexpr (Windows == 0) {
        __m512i const kp = _mm512_sub_epi32(_mm512_set1_epi32(k), first);
        __mmask16 const inside = _mm512_mask_cmp_epu32_mask(m, kp, size, _MM_CMPINT_LT);
        w = _mm512_mask_i32gather_ps(zero, inside, _mm512_add_epi32(offsets, _mm512_set1_epi32(k)), table, 4);
      }
      sum = _mm512_fmadd_ps(w, value, sum);
    }
    return sum;
  }

  /// The sample position of the transmit alone, fs (tTx - t0), of the
  /// lanes at x positions px on row py in event e.
  __m512 transmitPosition(int e, __m512 px, float py) const {
    Transmit const& t = m_transmits[static_cast<std::size_t>(e)];
    __m512 const along = _mm512_mul_ps(_mm512_sub_ps(px, _mm512_set1_ps(t.x)), _mm512_set1_ps(t.wx));
    __m512 const path = _mm512_add_ps(_mm512_add_ps(along, _mm512_set1_ps((py - t.y) * t.wy)), _mm512_set1_ps(t.zTerm));
    __m512 const time = _mm512_sub_ps(_mm512_div_ps(path, _mm512_set1_ps(t.speed)), _mm512_set1_ps(t.start));
    return _mm512_mul_ps(_mm512_set1_ps(t.fs), time);
  }

  /// Adds event e's sums of vector v to `totals`; `pixels`: the vector's
  /// place in the aperture tables.
  void addEvent(Plan const& plan, int e, std::size_t pixels, int y, int v, float const* dy2, float* totals) const {
    __m512 const px = _mm512_loadu_ps(&m_px[static_cast<std::size_t>(v) * kLanes]);
    float const py = m_ys[static_cast<std::size_t>(y)];
    __m512 const sum = plan.windowCount == 1   ? eventSum<1>(plan, e, pixels, px, py, dy2)
                       : plan.windowCount == 2 ? eventSum<2>(plan, e, pixels, px, py, dy2)
                                               : eventSum<0>(plan, e, pixels, px, py, dy2);
    _mm512_storeu_ps(totals, _mm512_add_ps(_mm512_loadu_ps(totals), sum));
  }
#else
  /// Without AVX-512: the lanes side by side for the compiler to vectorise,
  /// samples and weights read per lane.
  void addEvent(Plan const& plan, int e, std::size_t pixels, int y, int v, float const* dy2, float* totals) const {
    float const* const px = &m_px[static_cast<std::size_t>(v) * kLanes];
    Transmit const& t = m_transmits[static_cast<std::size_t>(e)];
    float const rowPath = (m_ys[static_cast<std::size_t>(y)] - t.y) * t.wy;
    float k0[kLanes];
    for (int lane = 0; lane < kLanes; ++lane)
      k0[lane] = t.fs * ((((px[lane] - t.x) * t.wx + rowPath) + t.zTerm) / t.speed - t.start);
    int const* const first = &m_first[pixels];
    int const* const size = &m_size[pixels];
    float const k1 = m_k1[static_cast<std::size_t>(e)];
    float const* const lines = &m_lines[static_cast<std::size_t>(e) * m_elements * m_lineLength + kPadding];
    float sum[kLanes] = {};
    for (int k = plan.kFirst; k <= plan.kLast; ++k) {
      float const ex = m_ex[static_cast<std::size_t>(k)];
      float const* const line = lines + static_cast<std::size_t>(k) * m_lineLength;
#pragma omp simd
      for (int lane = 0; lane < kLanes; ++lane) {
        float const dx = px[lane] - ex;
        float const s = k0[lane] + k1 * std::sqrt(dx * dx + dy2[k]);
        int const kp = k - first[lane];
        bool const use = (plan.active >> lane & 1) && kp >= 0 && kp < size[lane] && s >= 0.0f && s < m_last;
        int const i = use ? static_cast<int>(s) : 0;
        float const a = line[i];
        float const value = a + (s - static_cast<float>(i)) * (line[i + 1] - a);
        int const n = use ? size[lane] : 1;
        float const w = use ? m_weights[static_cast<std::size_t>(m_plainStart) +
                                        static_cast<std::size_t>(n) * (n - 1) / 2 + (use ? kp : 0)]
                            : 0.0f;
        sum[lane] = std::fma(w, value, sum[lane]);
      }
    }
    for (int lane = 0; lane < kLanes; ++lane) totals[lane] += sum[lane];
  }
#endif

  int m_width;
  int m_height;
  int m_vectors;
  int m_paddedWidth;
  int m_elements;
  int m_events;
  int m_channels;
  int m_samples;
  float m_last;
  float m_scaling;
  std::vector<float> m_ys;
  std::vector<float> m_px;
  std::vector<float> m_ex, m_ey, m_ez;
  std::vector<float> m_k1;
  /// An event's plane wave: its time zero point and direction in x and y,
  /// the z part of the path (the pixels lie at z = 0), and its timing.
  struct Transmit {
    float x, wx, y, wy, zTerm, speed, fs, start;
  };
  std::vector<Transmit> m_transmits;
  std::vector<int> m_lineOfElement;
  /// Per event the first and the last element that a pixel reads (none:
  /// last < first), and the most blocks of lines that an event's pixels read.
  struct ElementRange {
    int first = 0;
    int last = -1;
  };
  std::vector<ElementRange> m_elementsRead;
  int m_blocksRead = 0;
  // Per aperture group, row and pixel (rows padded to whole vectors); the
  // group of each event.
  std::vector<int> m_first, m_size, m_weightOffset;
  std::vector<Plan> m_plans;
  std::vector<int> m_groupOfEvent;
  std::vector<std::uint8_t> m_valid;
  // Weight tables.
  std::vector<float> m_weights;
  int m_bySizeRow = 0, m_byPositionRow = 0;
  int m_bySizeStart = 0, m_fromFirstStart = 0, m_fromLastStart = 0, m_plainStart = 0;
  // Padded lines, per event and element.
  int m_lineLength = 0;
  std::vector<float> m_lines;
  std::vector<float> m_output;
};

}  // namespace Valdoran::Bench
