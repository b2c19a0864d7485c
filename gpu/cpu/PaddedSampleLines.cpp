#include "gpu/cpu/PaddedSampleLines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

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

}  // namespace

template <typename T>
void PaddedSampleLines::fill(BeamformingParameters const& p) {
  constexpr int components = std::is_same_v<T, float2> || std::is_same_v<T, short2> ? 2 : 1;
  m_components = components;
  int const events = extentAlong(p.input, p.slowTimeAxis);
  m_samples = extentAlong(p.input, p.fastTimeAxis);
  // Whole 64-byte lines keep every line's start equally aligned.
  m_stride = (static_cast<std::size_t>(m_samples) + 2 * kPad + 15) / 16 * 16;
  m_eventOffsets.assign(static_cast<std::size_t>(events), 0);
  m_firstElements.assign(static_cast<std::size_t>(events), 0);
  std::size_t lines = 0;
  for (int e = 0; e < events; ++e) {
    EventInfo const& r = p.events[e];
    int const count = r.apertureLast >= r.apertureFirst ? r.apertureLast - r.apertureFirst + 1 : 0;
    m_eventOffsets[static_cast<std::size_t>(e)] = lines * m_components * m_stride;
    m_firstElements[static_cast<std::size_t>(e)] = r.apertureFirst;
    lines += static_cast<std::size_t>(count);
  }
  if (m_storage.size() < lines * m_components * m_stride) m_storage.resize(lines * m_components * m_stride);
  float const nan = std::numeric_limits<float>::quiet_NaN();
  long long const total = static_cast<long long>(lines);
  // The event and element of every line.
  std::vector<int2> owners;
  owners.reserve(lines);
  for (int e = 0; e < events; ++e)
    for (int k = p.events[e].apertureFirst; k <= p.events[e].apertureLast; ++k) owners.push_back(make_int2(e, k));
  // Lines in tiles of kTile, the samples of a tile in blocks of kBlock: with
  // channels side by side in memory, a block's rows of neighbouring channels
  // then come into the cache once for all lines of the tile, instead of once
  // per line.
  constexpr int kTile = 16;
  constexpr int kBlock = 64;
  long long const tiles = (total + kTile - 1) / kTile;
#pragma omp parallel for schedule(static)
  for (long long t = 0; t < tiles; ++t) {
    int const count = static_cast<int>(std::min<long long>(kTile, total - t * kTile));
    SampleLine<T> in[kTile];
    float* out[kTile][components];
    for (int j = 0; j < count; ++j) {
      std::size_t const l = static_cast<std::size_t>(t * kTile + j);
      in[j] = sampleLine<T>(p, elementIndexToChannelIndex(p.elementToChannelMap, owners[l].y, owners[l].x), owners[l].x);
      for (int c = 0; c < components; ++c) {
        float* const line = m_storage.data() + (l * components + static_cast<std::size_t>(c)) * m_stride;
        std::fill(line, line + kPad, nan);
        std::fill(line + kPad + m_samples, line + m_stride, nan);
        out[j][c] = line + kPad;
      }
    }
    for (int s0 = 0; s0 < m_samples; s0 += kBlock) {
      int const s1 = std::min(s0 + kBlock, m_samples);
      for (int j = 0; j < count; ++j)
        for (int c = 0; c < components; ++c) {
          float* const samples = out[j][c];
          if (in[j].stride == 1) {
            for (int i = s0; i < s1; ++i) samples[i] = componentOf(in[j].first[i], c);
          } else {
            SampleLine<T> const line = in[j];
            // Gathers where the instruction set has them.
#pragma omp simd
            for (int i = s0; i < s1; ++i) samples[i] = componentOf(line.at(i), c);
          }
        }
    }
  }
}

template void PaddedSampleLines::fill<float>(BeamformingParameters const& p);
template void PaddedSampleLines::fill<short>(BeamformingParameters const& p);
template void PaddedSampleLines::fill<float2>(BeamformingParameters const& p);
template void PaddedSampleLines::fill<short2>(BeamformingParameters const& p);

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
