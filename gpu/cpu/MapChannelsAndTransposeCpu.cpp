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

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

constexpr int kTileChannels = 64;
constexpr int kTileSamples = 64;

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

/// Samples [y0, y1) of event z, every output channel.
template <typename T>
void copyTile(CUDA::KernelBuffer const& output, Line<T> const* lines, int samples, int y0, int y1, int z) {
  int const channels = output.width;
  for (int x0 = 0; x0 < channels; x0 += kTileChannels) {
    int const x1 = std::min(channels, x0 + kTileChannels);
    for (int y = y0; y < y1; ++y) {
      T* const row = &output.at<T>(0, y, z);
      for (int x = x0; x < x1; ++x) {
        Line<T> const line = lines[x];
        row[x] = line.first && y < samples ? line.first[y * line.stride] : T{};
      }
    }
  }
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
