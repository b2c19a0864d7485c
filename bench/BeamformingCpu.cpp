// Delay-and-sum beamforming without a device: the kernel's per-thread work
// runs on the CPU over the whole grid. 128 channels x 2048 samples, one plane
// wave, into 256 x 512 float pixels; reports pixels per second and the
// speed-up over one thread.

#include "tests/gpu/BeamformingScene.h"

#include "host/cuda/Device.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <thread>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;
using namespace Valdoran::US::GPU::Testing;

struct Scene {
  Scene() {
    Transducer const transducer = Transducer::createLinear(128, 0.3);
    acquisition = FrameAcquisition(transducer, {withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, 0.0, 128, 128))});
    frame = synthesise(acquisition, {{-5.0, 20.0, 0.0}, {0.0, 35.0, 0.0}, {6.0, 50.0, 0.0}}, layout, 128, 2048, false)
                .image(PixelType::Float, false);
    map = samplingMap(steps(-19.0, 38.0 / 255, 256), steps(5.0, 70.0 / 511, 512));
    geometry.setImgDescPrescan(ImageDescriptor(PixelType::Float, {256, 512, 1}, 1));
    beamformer = std::make_unique<GPU::Beamforming>(acquisition);
  }
  FrameAcquisition acquisition;
  ChannelDataLayout layout;
  std::unique_ptr<SharedImage> frame;
  std::unique_ptr<SharedImage> map;
  FrameGeometryLinear geometry;
  std::unique_ptr<GPU::Beamforming> beamformer;
};

double g_singleThreadSeconds = 0.0;

void BM_BeamformingCpu(benchmark::State& state) {
  if (CUDA::hasDevice()) {
    state.SkipWithError("a CUDA device is present: the kernel would run on it");
    return;
  }
  static Scene const scene;
  int const threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  double seconds = 0.0;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
    auto image = scene.beamformer->beamform(*scene.frame, scene.layout, scene.geometry, *scene.map, 1.0, 1.0,
                                            BeamformerType::HammingDas, true);
    benchmark::DoNotOptimize(image);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double const secondsPerFrame = seconds / static_cast<double>(state.iterations());
  state.counters["pixels/s"] = 256.0 * 512.0 / secondsPerFrame;
  // Arguments run in ascending order, so one thread has been measured first.
  if (threads == 1) g_singleThreadSeconds = secondsPerFrame;
  if (g_singleThreadSeconds > 0.0) state.counters["speed-up"] = g_singleThreadSeconds / secondsPerFrame;
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_BeamformingCpu)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  int const cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads = 1; threads < cores; threads *= 2) b->Arg(threads);
  b->Arg(cores);
});

BENCHMARK_MAIN();
