// The CPU instance of the channel mapping and transposition, built once per
// instruction set (VALDORAN_CPU_ISA).
//
// A gather by channels: every output channel of an event copies one input
// channel's samples (or zeros), so the input's lines are looked up once per
// channel and event, not per element. The output is written in tiles of
// channels x samples, so that both the lines read and the rows written stay
// in cache while a tile is transposed. The values are those of
// `mapChannelsAndTransposeThread`, bit for bit.

#include "gpu/MapChannelsAndTransposeThread.h"
#include "gpu/cpu/CpuKernels.h"

#include "host/cuda/HostLaunch.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

constexpr int kTileChannels = 64;
/// Samples per tile. Lines of a frame often lie a multiple of 4 KiB apart
/// (2048 16-bit samples), so that the part of every line a tile reads falls
/// into the same set of the level-1 cache; with short tiles, the rows a tile
/// writes spread over the other sets, and the lines read plus the rows
/// written stay within the ways of each set. (64 samples took about an
/// eighth longer than 32 on 128 x 2048 x 16 frames.)
constexpr int kTileSamples = 32;

/// Where the samples of one input channel of one event lie: the first one
/// and the distance, in elements, from one sample to the next; no first
/// sample where the output channel stays zero.
template <typename T>
struct Line {
  T const* first;
  std::ptrdiff_t stride;
};

/// The input line that output channel x of event z copies.
template <typename T>
Line<T> lineOf(CUDA::KernelBuffer const& input, CUDA::KernelBuffer const& channelMap, int channelsAxis,
               int fastTimeAxis, int slowTimeAxis, int x, int z) {
  if (x >= channelMap.width || z >= channelMap.height) return {nullptr, 0};
  int position[3] = {0, 0, 0};
  position[channelsAxis] = channelMap.at<int>(x, z);
  position[slowTimeAxis] = z;
  if (!input.contains(position[0], position[1], position[2])) return {nullptr, 0};
  std::size_t const bytes = fastTimeAxis == 0   ? static_cast<std::size_t>(input.elementSize)
                            : fastTimeAxis == 1 ? input.pitch
                                                : input.pitch * static_cast<std::size_t>(input.height);
  return {&input.at<T>(position[0], position[1], position[2]), static_cast<std::ptrdiff_t>(bytes / sizeof(T))};
}

/// One column of a tile, scalar: samples [y, y1) of output channel x.
template <typename T>
void copyColumn(T* __restrict column, std::ptrdiff_t rowStride, Line<T> line, int y, int inside, int y0, int y1) {
  if (line.first)
    for (; y < inside; ++y) column[(y - y0) * rowStride] = line.first[y * line.stride];
  for (; y < y1; ++y) column[(y - y0) * rowStride] = T{};
}

#if defined(__SSE2__)
/// Transposes the N x N block of N lines' samples [y, y + N) (lines whose
/// samples follow each other) into N output rows from `target`: with 16-byte
/// vectors, N = 16 / sizeof(T) (8 for 16-bit, 4 for 32-bit, 2 for 64-bit
/// elements), interleaving pairs of rows at doubling widths.
template <typename T>
inline __attribute__((always_inline)) void transposeBlock(Line<T> const* lines, int y, T* target, std::ptrdiff_t rowStride) {
  constexpr int N = static_cast<int>(16 / sizeof(T));
  __m128i r[N];
  for (int k = 0; k < N; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<__m128i const*>(lines[k].first + y));
  if constexpr (N == 8) {
    __m128i a[8], b[8];
    for (int k = 0; k < 4; ++k) {
      a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
      a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 2; ++k) {
        b[4 * h + 2 * k] = _mm_unpacklo_epi32(a[4 * h + k], a[4 * h + k + 2]);
        b[4 * h + 2 * k + 1] = _mm_unpackhi_epi32(a[4 * h + k], a[4 * h + k + 2]);
      }
    for (int k = 0; k < 4; ++k) {
      r[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
      r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
    }
  } else if constexpr (N == 4) {
    __m128i const a0 = _mm_unpacklo_epi32(r[0], r[1]), a1 = _mm_unpackhi_epi32(r[0], r[1]);
    __m128i const a2 = _mm_unpacklo_epi32(r[2], r[3]), a3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(a0, a2);
    r[1] = _mm_unpackhi_epi64(a0, a2);
    r[2] = _mm_unpacklo_epi64(a1, a3);
    r[3] = _mm_unpackhi_epi64(a1, a3);
  } else {
    __m128i const a0 = _mm_unpacklo_epi64(r[0], r[1]), a1 = _mm_unpackhi_epi64(r[0], r[1]);
    r[0] = a0;
    r[1] = a1;
  }
  for (int k = 0; k < N; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k * rowStride), r[k]);
}
#endif

/// Samples [y0, y1) of event z, every output channel. Groups of channels
/// whose lines hold their samples side by side are transposed a block at a
/// time in vector registers, groups without lines zeroed a row at a time;
/// other channels, and samples beyond the input (zero), column by column.
template <typename T>
void copyTile(CUDA::KernelBuffer const& output, Line<T> const* lines, int samples, int y0, int y1, int z) {
  int const channels = output.width;
  std::ptrdiff_t const rowStride = static_cast<std::ptrdiff_t>(output.pitch / sizeof(T));
  T* const first = &output.at<T>(0, y0, z);
  int const inside = std::max(y0, std::min(y1, samples));
  int x = 0;
#if defined(__SSE2__)
  constexpr int N = static_cast<int>(16 / sizeof(T));
  for (; x + N <= channels; x += N) {
    if (std::all_of(lines + x, lines + x + N, [](Line<T> const& l) { return !l.first; })) {
      // Channels that no input channel fills: zero rows of the block.
      for (int y = y0; y < y1; ++y)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + (y - y0) * rowStride + x), _mm_setzero_si128());
      continue;
    }
    bool const contiguous = std::all_of(lines + x, lines + x + N, [](Line<T> const& l) { return l.first && l.stride == 1; });
    int y = y0;
    if (contiguous)
      for (; y + N <= inside; y += N) transposeBlock(lines + x, y, first + (y - y0) * rowStride + x, rowStride);
    for (int k = 0; k < N; ++k) copyColumn(first + x + k, rowStride, lines[x + k], y, inside, y0, y1);
  }
#endif
  for (; x < channels; ++x) copyColumn(first + x, rowStride, lines[x], y0, inside, y0, y1);
}

template <typename T>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  if (cudaError_t status = CUDA::checkLaunchShape(grid, block); status != cudaSuccess) return status;
  int const channels = output.width;
  int const events = output.depth;
  std::vector<Line<T>> lines(static_cast<std::size_t>(channels) * events);
  for (int z = 0; z < events; ++z)
    for (int x = 0; x < channels; ++x)
      lines[static_cast<std::size_t>(z) * channels + x] =
          lineOf<T>(input, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis, x, z);
  int const samples = fastTimeAxis == 0 ? input.width : fastTimeAxis == 1 ? input.height : input.depth;
  int const tiles = (output.height + kTileSamples - 1) / kTileSamples;
  CUDA::forEachRowOnHost(tiles, events, [&](int tile, int z) {
    int const y0 = tile * kTileSamples;
    copyTile(output, &lines[static_cast<std::size_t>(z) * channels], samples, y0,
             std::min(output.height, y0 + kTileSamples), z);
  });
  return cudaSuccess;
}

}  // namespace

cudaError_t mapChannelsAndTranspose(PixelType type, int channels, dim3 grid, dim3 block, CUDA::KernelBuffer input,
                                    CUDA::KernelBuffer output, CUDA::KernelBuffer channelMap, int channelsAxis,
                                    int fastTimeAxis, int slowTimeAxis) {
  auto const runFor = [&](auto element) {
    using T = decltype(element);
    return run<T>(grid, block, input, output, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis);
  };
  if (type == PixelType::Float && channels == 1) return runFor(float{});
  if (type == PixelType::Float && channels == 2) return runFor(float2{});
  if (type == PixelType::Short && channels == 1) return runFor(short{});
  if (type == PixelType::Short && channels == 2) return runFor(short2{});
  return cudaErrorInvalidValue;
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
