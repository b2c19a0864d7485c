// Channel remapping and ultrafast scan conversion, per frame:
// - remapping of 128 channels x 2048 samples x 16 events given fast time
//   first (the kernel's CPU instance without a device), in samples per
//   second, timed against its yardstick: a copy of the same bytes with the
//   same threads;
// - scan conversion of a 256 x 512 float prescan frame of a convex geometry
//   through OpenGL, in output pixels per second.

#include "beamforming/ScanConversionUltrafastImaging.h"
#include "Yardstick.h"

#include "gpu/MapChannelsAndTranspose.h"
#include "host/cuda/DeviceBufferPool.h"
#include "host/core/ResourceSystem.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlSharedImage.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"
#include "plugin/Repository_ValdoranSonbrelPlugin.h"
#include "tests/gpu/ChannelMappingScene.h"

#include <benchmark/benchmark.h>

#include <epoxy/gl.h>
#include <omp.h>

#include <cstring>
#include <vector>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

void BM_MapChannelsAndTranspose(benchmark::State& state) {
  using Layout = ChannelDataLayout;
  Layout const fastTimeFirst(Layout::FastTime, Layout::Channels, Layout::SlowTime);
  auto const input = Test::mappedAcquisition(16, 70, 133, Test::moduloChannels(128));
  auto const output = Test::mappedAcquisition(16, 70, 133, Test::moduloChannels(64));
  GPU::MapChannelsAndTranspose const remapper(input, output);
  auto const frame = Test::codedFrame<short>(128, 2048, 16, fastTimeFirst);
  // Frames reuse the memory of the frames before, as in the remapping algorithm.
  CUDA::DeviceBufferPool::ActivationGuard pool;
  auto const* bytes = static_cast<char const*>(frame->mem()->data());
  std::size_t const size = frame->mem()->descriptor().byteSize();
  std::vector<char> copy(size);
  std::unique_ptr<SharedImage> remapped;
  double const seconds = Bench::timeAgainstYardstick(
      state, [&] { remapped = remapper.mapAndTranspose(*frame, fastTimeFirst); },
      [&] {
        std::size_t const chunk = 1 << 16;
        long long const chunks = static_cast<long long>((size + chunk - 1) / chunk);
#pragma omp parallel for schedule(static)
        for (long long i = 0; i < chunks; ++i) {
          std::size_t const first = static_cast<std::size_t>(i) * chunk;
          std::memcpy(copy.data() + first, bytes + first, std::min(chunk, size - first));
        }
      });
  state.counters["samples/s"] = 128.0 * 2048.0 * 16.0 / seconds;
}
BENCHMARK(BM_MapChannelsAndTranspose)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ScanConversionUltrafastImaging(benchmark::State& state) {
  if (!GL::ContextManager::get().ensureCurrent()) {
    state.SkipWithError("headless OpenGL is not available");
    return;
  }
  Repository_ValdoranSonbrelPlugin repository;
  Resource::addRepository(&repository);
  FrameGeometryConvex geometry;
  geometry.setShortRadius(40.0);
  geometry.setOpeningAngle(30.0);
  geometry.setDepth(80.0);
  ImageDescriptor prescan(PixelType::Float, Eigen::Vector3i(256, 512, 1));
  prescan.setSpacing(Eigen::Vector3d(0.3, 0.16, 1.0));
  auto image = std::make_shared<SharedImage>(prescan);
  DataComponentList components;
  components.add(std::make_unique<FrameGeometryMetadata>(geometry.clone()));
  auto metadata = std::make_unique<UltrasoundMetadata>();
  metadata->setScanConverted(false);
  components.add(std::move(metadata));

  ScanConversionUltrafastImaging algorithm(nullptr);
  double pixels = 0.0;
  for (auto _ : state) {
    auto [converted, list] = algorithm.processImage(*image, components);
    glFinish();  // the rendering itself, not only its submission
    if (converted) pixels += static_cast<double>(converted->descriptor().pixelCount());
  }
  state.counters["pixels/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
  Resource::removeRepository(&repository);
}
BENCHMARK(BM_ScanConversionUltrafastImaging)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
