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
#include <immintrin.h>
#endif

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// Samples per tile: the rows a tile writes (64 rows of 128 16-bit channels
/// are 16 KiB) stay in the level-1 cache while its groups of channels are
/// transposed into them, and each line is read a few cache lines at a time.
/// (On 128 x 2048 x 16 frames, 64 samples were a little faster than 32 with
/// 64-byte registers, which transpose 32 such channels at once; with
/// 16-byte ones, 32 had been faster.)
constexpr int kTileSamples = 64;

/// Where the samples of one input channel of one event lie: the first one
/// and the distance, in elements, from one sample to the next. Output
/// channels that stay zero read a line of zeros (`zero`), so that they
/// transpose along with their neighbours.
template <typename T>
struct Line {
  T const* first;
  std::ptrdiff_t stride;
  bool zero;
};

/// The input line that output channel x of event z copies, or `zeros`.
template <typename T>
Line<T> lineOf(CUDA::KernelBuffer const& input, CUDA::KernelBuffer const& channelMap, int channelsAxis,
               int fastTimeAxis, int slowTimeAxis, int x, int z, T const* zeros) {
  Line<T> const none{zeros, 1, true};
  if (x >= channelMap.width || z >= channelMap.height) return none;
  int position[3] = {0, 0, 0};
  position[channelsAxis] = channelMap.at<int>(x, z);
  position[slowTimeAxis] = z;
  if (!input.contains(position[0], position[1], position[2])) return none;
  std::size_t const bytes = fastTimeAxis == 0   ? static_cast<std::size_t>(input.elementSize)
                            : fastTimeAxis == 1 ? input.pitch
                                                : input.pitch * static_cast<std::size_t>(input.height);
  return {&input.at<T>(position[0], position[1], position[2]), static_cast<std::ptrdiff_t>(bytes / sizeof(T)), false};
}

/// One column of a tile, scalar: samples [y, y1) of output channel x.
template <typename T>
void copyColumn(T* __restrict column, std::ptrdiff_t rowStride, Line<T> line, int y, int inside, int y0, int y1) {
  for (; y < inside; ++y) column[(y - y0) * rowStride] = line.first[y * line.stride];
  for (; y < y1; ++y) column[(y - y0) * rowStride] = T{};
}

#if defined(__SSE2__)
/// A vector register of L 16-byte lanes (`Vector`), and what the transposes
/// need of it: the interleaving of two registers' low or high halves of
/// every lane by elements of 16, 32 or 64 bits, and lanes loaded from L
/// places at once.
template <int L>
struct Lanes;

template <>
struct Lanes<1> {
  using Vector = __m128i;
  template <int Bits>
  static __m128i low(__m128i a, __m128i b) {
    if constexpr (Bits == 16) return _mm_unpacklo_epi16(a, b);
    else if constexpr (Bits == 32) return _mm_unpacklo_epi32(a, b);
    else return _mm_unpacklo_epi64(a, b);
  }
  template <int Bits>
  static __m128i high(__m128i a, __m128i b) {
    if constexpr (Bits == 16) return _mm_unpackhi_epi16(a, b);
    else if constexpr (Bits == 32) return _mm_unpackhi_epi32(a, b);
    else return _mm_unpackhi_epi64(a, b);
  }
  static __m128i load(void const* const* lanes) { return _mm_loadu_si128(static_cast<__m128i const*>(lanes[0])); }
  static __m128i zero() { return _mm_setzero_si128(); }
  static void store(void* target, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(target), v); }
};

#if defined(__AVX2__)
template <>
struct Lanes<2> {
  using Vector = __m256i;
  template <int Bits>
  static __m256i low(__m256i a, __m256i b) {
    if constexpr (Bits == 16) return _mm256_unpacklo_epi16(a, b);
    else if constexpr (Bits == 32) return _mm256_unpacklo_epi32(a, b);
    else return _mm256_unpacklo_epi64(a, b);
  }
  template <int Bits>
  static __m256i high(__m256i a, __m256i b) {
    if constexpr (Bits == 16) return _mm256_unpackhi_epi16(a, b);
    else if constexpr (Bits == 32) return _mm256_unpackhi_epi32(a, b);
    else return _mm256_unpackhi_epi64(a, b);
  }
  static __m256i load(void const* const* lanes) {
    return _mm256_inserti128_si256(_mm256_zextsi128_si256(Lanes<1>::load(lanes)),
                                   Lanes<1>::load(lanes + 1), 1);
  }
  static __m256i zero() { return _mm256_setzero_si256(); }
  static void store(void* target, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(target), v); }
};
#endif

#if defined(__AVX512BW__)
template <>
struct Lanes<4> {
  using Vector = __m512i;
  static constexpr __mmask16 kAll = 0xffff;
  template <int Bits>
  static __m512i low(__m512i a, __m512i b) {
    // The masked forms with every element selected are the same instructions;
    // the plain 32- and 64-bit ones start from an undefined register that
    // GCC 12 warns of.
    if constexpr (Bits == 16) return _mm512_unpacklo_epi16(a, b);
    else if constexpr (Bits == 32) return _mm512_mask_unpacklo_epi32(a, kAll, a, b);
    else return _mm512_mask_unpacklo_epi64(a, static_cast<__mmask8>(kAll), a, b);
  }
  template <int Bits>
  static __m512i high(__m512i a, __m512i b) {
    if constexpr (Bits == 16) return _mm512_unpackhi_epi16(a, b);
    else if constexpr (Bits == 32) return _mm512_mask_unpackhi_epi32(a, kAll, a, b);
    else return _mm512_mask_unpackhi_epi64(a, static_cast<__mmask8>(kAll), a, b);
  }
  static __m512i load(void const* const* lanes) {
    __m512i v = _mm512_zextsi128_si512(Lanes<1>::load(lanes));
    v = _mm512_inserti32x4(v, Lanes<1>::load(lanes + 1), 1);
    v = _mm512_inserti32x4(v, Lanes<1>::load(lanes + 2), 2);
    return _mm512_inserti32x4(v, Lanes<1>::load(lanes + 3), 3);
  }
  static __m512i zero() { return _mm512_setzero_si512(); }
  static void store(void* target, __m512i v) { _mm512_storeu_si512(target, v); }
};
#endif

/// The lanes of the widest register this instruction set transposes in.
#if defined(__AVX512BW__)
constexpr int kWidestLanes = 4;
#elif defined(__AVX2__)
constexpr int kWidestLanes = 2;
#else
constexpr int kWidestLanes = 1;
#endif

/// Transposes, in every lane at once, the N x N block of N lines' samples
/// [y, y + N) into N output rows from `target`, N = 16 / sizeof(T) (8 for
/// 16-bit, 4 for 32-bit, 2 for 64-bit elements): lane l of the register
/// holds channels l N .. l N + N - 1, so one register transposes L N
/// channels, interleaving pairs of rows at doubling widths. The N lines of
/// each lane must hold their samples side by side.
template <int L, typename T>
inline __attribute__((always_inline)) void transposeBlock(Line<T> const* lines, int y, T* target,
                                                          std::ptrdiff_t rowStride) {
  using V = Lanes<L>;
  using Vector = typename V::Vector;
  constexpr int N = static_cast<int>(16 / sizeof(T));
  Vector r[N];
  for (int k = 0; k < N; ++k) {
    void const* lanes[L];
    for (int l = 0; l < L; ++l) lanes[l] = lines[l * N + k].first + y;
    r[k] = V::load(lanes);
  }
  if constexpr (N == 8) {
    Vector a[8], b[8];
    for (int k = 0; k < 4; ++k) {
      a[2 * k] = V::template low<16>(r[2 * k], r[2 * k + 1]);
      a[2 * k + 1] = V::template high<16>(r[2 * k], r[2 * k + 1]);
    }
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 2; ++k) {
        b[4 * h + 2 * k] = V::template low<32>(a[4 * h + k], a[4 * h + k + 2]);
        b[4 * h + 2 * k + 1] = V::template high<32>(a[4 * h + k], a[4 * h + k + 2]);
      }
    for (int k = 0; k < 4; ++k) {
      r[2 * k] = V::template low<64>(b[k], b[k + 4]);
      r[2 * k + 1] = V::template high<64>(b[k], b[k + 4]);
    }
  } else if constexpr (N == 4) {
    Vector const a0 = V::template low<32>(r[0], r[1]), a1 = V::template high<32>(r[0], r[1]);
    Vector const a2 = V::template low<32>(r[2], r[3]), a3 = V::template high<32>(r[2], r[3]);
    r[0] = V::template low<64>(a0, a2);
    r[1] = V::template high<64>(a0, a2);
    r[2] = V::template low<64>(a1, a3);
    r[3] = V::template high<64>(a1, a3);
  } else {
    Vector const a0 = V::template low<64>(r[0], r[1]), a1 = V::template high<64>(r[0], r[1]);
    r[0] = a0;
    r[1] = a1;
  }
  for (int k = 0; k < N; ++k) V::store(target + k * rowStride, r[k]);
}

/// Channels from x on, in groups as wide as one register of L lanes
/// transposes, while whole groups fit: groups of zero channels are zeroed a
/// row at a time; groups whose lines hold their samples side by side are
/// transposed a block at a time, their samples past the last whole block
/// (and beyond the input) copied column by column; other groups column by
/// column. Returns the first channel left.
template <int L, typename T>
int copyGroups(T* first, std::ptrdiff_t rowStride, Line<T> const* lines, int x, int channels, int inside, int y0,
               int y1) {
  constexpr int N = static_cast<int>(16 / sizeof(T));
  constexpr int kWidth = N * L;
  for (; x + kWidth <= channels; x += kWidth) {
    Line<T> const* const group = lines + x;
    if (std::all_of(group, group + kWidth, [](Line<T> const& l) { return l.zero; })) {
      for (int y = y0; y < y1; ++y) Lanes<L>::store(first + (y - y0) * rowStride + x, Lanes<L>::zero());
      continue;
    }
    int y = y0;
    if (std::all_of(group, group + kWidth, [](Line<T> const& l) { return l.stride == 1; }))
      for (; y + N <= inside; y += N) transposeBlock<L>(group, y, first + (y - y0) * rowStride + x, rowStride);
    for (int k = 0; k < kWidth; ++k) copyColumn(first + x + k, rowStride, group[k], y, inside, y0, y1);
  }
  return x;
}
#endif

/// Samples [y0, y1) of event z, every output channel: as wide groups as the
/// instruction set transposes at once, then 16-byte groups, then single
/// channels.
template <typename T>
void copyTile(CUDA::KernelBuffer const& output, Line<T> const* lines, int samples, int y0, int y1, int z) {
  int const channels = output.width;
  std::ptrdiff_t const rowStride = static_cast<std::ptrdiff_t>(output.pitch / sizeof(T));
  T* const first = &output.at<T>(0, y0, z);
  int const inside = std::max(y0, std::min(y1, samples));
  int x = 0;
#if defined(__SSE2__)
  x = copyGroups<kWidestLanes>(first, rowStride, lines, x, channels, inside, y0, y1);
  if constexpr (kWidestLanes > 1) x = copyGroups<1>(first, rowStride, lines, x, channels, inside, y0, y1);
#endif
  for (; x < channels; ++x) copyColumn(first + x, rowStride, lines[x], y0, inside, y0, y1);
}

/// What a frame's transposition needs besides its buffers: the line of
/// every output channel and event, and a line of zeros at least as long as
/// the input's (never written once zeroed). Kept by each calling thread from
/// one frame to the next, since allocating them anew for every frame (in
/// pages the allocator had just given back) cost about a twentieth of the
/// whole transposition.
template <typename T>
struct Scratch {
  std::vector<Line<T>> lines;
  std::vector<T> zeros;
};

template <typename T>
Scratch<T>& scratchOfThisThread() {
  thread_local Scratch<T> scratch;
  return scratch;
}

template <typename T>
cudaError_t run(dim3 grid, dim3 block, CUDA::KernelBuffer input, CUDA::KernelBuffer output,
                CUDA::KernelBuffer channelMap, int channelsAxis, int fastTimeAxis, int slowTimeAxis) {
  if (cudaError_t status = CUDA::checkLaunchShape(grid, block); status != cudaSuccess) return status;
  int const channels = output.width;
  int const events = output.depth;
  int const samples = fastTimeAxis == 0 ? input.width : fastTimeAxis == 1 ? input.height : input.depth;
  Scratch<T>& scratch = scratchOfThisThread<T>();
  if (scratch.zeros.size() < static_cast<std::size_t>(samples)) scratch.zeros.resize(static_cast<std::size_t>(samples));
  scratch.lines.resize(static_cast<std::size_t>(channels) * events);
  Line<T>* const lines = scratch.lines.data();
  for (int z = 0; z < events; ++z)
    for (int x = 0; x < channels; ++x)
      lines[static_cast<std::size_t>(z) * channels + x] =
          lineOf<T>(input, channelMap, channelsAxis, fastTimeAxis, slowTimeAxis, x, z, scratch.zeros.data());
  int const tiles = (output.height + kTileSamples - 1) / kTileSamples;
  CUDA::forEachRowOnHost(tiles, events, [&](int tile, int z) {
    int const y0 = tile * kTileSamples;
    copyTile(output, lines + static_cast<std::size_t>(z) * channels, samples, y0,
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
