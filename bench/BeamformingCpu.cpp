// Delay-and-sum beamforming without a device: the kernel's CPU instance,
// timed against the yardsticks of FastDelayAndSum.h and
// FastFocusedDelayAndSum.h (the same pixels, written for speed) in three
// cases:
// - one plane wave at 0 degrees, 128 channels x 2048 float samples, into
//   256 x 512 float pixels (Hamming window, f-number 1);
// - the frames `valdoran demo` images: seven plane waves compounded from
//   -14.3 to 14.3 degrees, 192 channels of 16-bit samples at 40 MHz down to
//   40 mm, into 192 x 768 16-bit pixels (Hamming window, f-number 1.5,
//   sums scaled by 1/16), pixels on the grid of the array's elements;
// - 128 focused scan lines (focus at 30 mm), 128 channels x 2048 float
//   samples, into 128 x 512 float pixels, column x under event x's origin
//   (Hamming window, f-number 1);
// - a large array: one plane wave at 0 degrees on 4096 elements (the
//   acquisition model's bound), 4096 channels x 512 float samples, into a
//   small image of 32 x 32 float pixels 5 to 15 mm under the array's centre
//   (Hamming window, f-number 1): a frame's cost must follow its pixels and
//   their apertures, not the square of the element count.
// Each reports pixels per second, the speed-up over one thread and, as
// "ratio", the project's time over the yardstick's ("fastest ratio": of
// their fastest frames). Before timing, the
// yardstick's image is checked against the project's: a benchmark whose
// images differ beyond the rounding of the yardstick's delays stops with an
// error.

#include "DemoAcquisition.h"
#include "FastDelayAndSum.h"
#include "FastFocusedDelayAndSum.h"
#include "Yardstick.h"

#include "host/cuda/Device.h"
#include "tests/gpu/BeamformingScene.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;
using namespace Valdoran::US::GPU::Testing;

/// A frame, its acquisition and the pixels both beamformers compute.
struct Case {
  FrameAcquisition acquisition;
  ChannelDataLayout layout;
  std::unique_ptr<SharedImage> frame;
  std::unique_ptr<SharedImage> map;
  FrameGeometryLinear geometry;
  std::unique_ptr<GPU::Beamforming> beamformer;
  std::vector<float> xs, ys;
  int channels = 0;
  int samples = 0;
  float fNumber = 1.0f;
  float scaling = 1.0f;
  PixelType type = PixelType::Float;

  void setPixels(std::vector<double> const& x, std::vector<double> const& y) {
    map = samplingMap(x, y);
    xs.assign(x.begin(), x.end());
    ys.assign(y.begin(), y.end());
    geometry.setImgDescPrescan(ImageDescriptor(type, {static_cast<int>(x.size()), static_cast<int>(y.size()), 1}, 1));
    beamformer = std::make_unique<GPU::Beamforming>(acquisition);
  }
};

/// `channels` channels of `samples` float samples of a linear array of
/// 0.3 mm pitch in the events that `eventsOf(transducer)` gives, echoing the
/// scatterers, onto the pixels at the lateral positions `xs` and depths `ys`.
template <typename EventsOf>
Case linearFrame(int channels, int samples, EventsOf const& eventsOf, std::vector<Eigen::Vector3d> const& scatterers,
                 std::vector<double> const& xs, std::vector<double> const& ys) {
  Case c;
  c.channels = channels;
  c.samples = samples;
  Transducer const transducer = Transducer::createLinear(c.channels, 0.3);
  c.acquisition = FrameAcquisition(transducer, eventsOf(transducer));
  c.frame = synthesise(c.acquisition, scatterers, c.layout, c.channels, c.samples, false).image(PixelType::Float, false);
  c.setPixels(xs, ys);
  return c;
}

/// 128 channels of 2048 samples, three scatterers, rows from 5 to 75 mm deep.
template <typename EventsOf>
Case linearFrame(EventsOf const& eventsOf, std::vector<double> const& xs) {
  return linearFrame(128, 2048, eventsOf, {{-5.0, 20.0, 0.0}, {0.0, 35.0, 0.0}, {6.0, 50.0, 0.0}}, xs,
                     steps(5.0, 70.0 / 511, 512));
}

/// One plane wave at 0 degrees received on every element.
std::vector<PulseEchoEvent> planeWaveOf(Transducer const& transducer) {
  int const elements = static_cast<int>(transducer.elementPositions().size());
  return {withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, 0.0, elements, elements))};
}

Case const& singlePlaneWave() {
  static Case const scene = linearFrame(planeWaveOf, steps(-19.0, 38.0 / 255, 256));
  return scene;
}

Case const& largeArray() {
  static Case const scene = linearFrame(4096, 512, planeWaveOf, {{-2.0, 8.0, 0.0}, {0.0, 10.0, 0.0}, {3.0, 12.0, 0.0}},
                                        steps(-4.65, 0.3, 32), steps(5.0, 10.0 / 31, 32));
  return scene;
}

/// One focused event (focus at 30 mm) per scan line, its origin under the line.
Case const& focusedLines() {
  static std::vector<double> const xs = steps(-0.3 * 63.5, 0.3, 128);
  static Case const scene = linearFrame(
      [](Transducer const& transducer) {
        std::vector<PulseEchoEvent> events;
        for (double x : xs)
          events.push_back(withTiming(PulseEchoEvent::createFocused(transducer, {x, 0, 0}, {x, 30, 0}, 64, 128)));
        return events;
      },
      xs);
  return scene;
}

/// The demo's acquisition (valdoran/DemoChain.cpp) on its 5 mm grid of
/// scatterers, pixel columns under the elements and rows at the centres of
/// 768 depths down to 40 mm.
Case const& demoFrames() {
  static Case const scene = [] {
    constexpr double kDepth = Bench::kDemoDepth;
    constexpr int kLines = 192;
    constexpr int kDepths = 768;
    Case c;
    c.acquisition = Bench::demoAcquisition(4e7);
    c.channels = 192;
    for (auto const& event : c.acquisition.events())
      c.samples = std::max(c.samples, static_cast<int>(std::floor((event.receive.endTime - event.receive.startTime) *
                                                                  event.receive.samplingFrequency)));
    std::vector<Eigen::Vector3d> grid;
    for (double x = -15.0; x <= 15.0; x += 5.0)
      for (double y = 10.0; y <= 35.0; y += 5.0) grid.push_back({x, y, 0.0});
    c.type = PixelType::Short;
    c.fNumber = 1.5f;
    c.scaling = 1.0f / 16.0f;
    c.frame = synthesise(c.acquisition, grid, c.layout, c.channels, c.samples, false).image(PixelType::Short, false, 500.0);
    double const pitch = 38.4 / kLines;
    c.setPixels(steps(-19.2 + 0.5 * pitch, pitch, kLines), steps(0.5 * kDepth / kDepths, kDepth / kDepths, kDepths));
    return c;
  }();
  return scene;
}

/// A 16-bit output element: rounded half away from zero, clamped, NaN as -32768.
float asShort(float v) {
  if (std::isnan(v)) return -32768.0f;
  return std::clamp(std::round(v), -32767.0f, 32767.0f);
}

/// How far the yardstick's image lies from the project's.
struct Agreement {
  double peak = 0.0;
  double largestDifference = 0.0;
  long long validityMismatches = 0;
};

template <typename Yardstick>
Agreement compare(Case const& c, SharedImage const& image, Yardstick const& yardstick) {
  Agreement a;
  std::size_t const n = static_cast<std::size_t>(yardstick.width()) * yardstick.height();
  bool const shorts = c.type == PixelType::Short;
  for (std::size_t i = 0; i < n; ++i) {
    float const project = shorts ? static_cast<short const*>(image.mem()->data())[i]
                                 : static_cast<float const*>(image.mem()->data())[i];
    float const fast = shorts ? asShort(yardstick.output()[i]) : yardstick.output()[i];
    bool const projectInvalid = shorts ? project == -32768.0f : std::isnan(project);
    bool const fastInvalid = shorts ? fast == -32768.0f : std::isnan(fast);
    if (projectInvalid != fastInvalid) {
      ++a.validityMismatches;
      continue;
    }
    if (projectInvalid) continue;
    a.peak = std::max(a.peak, static_cast<double>(std::abs(project)));
    a.largestDifference = std::max(a.largestDifference, static_cast<double>(std::abs(project - fast)));
  }
  return a;
}

std::map<Case const*, double> g_singleThreadSeconds;

template <Case const& (*Scene)(), typename Yardstick = Bench::FastDelayAndSum>
void BM_BeamformingCpu(benchmark::State& state) {
  if (CUDA::hasDevice()) {
    state.SkipWithError("a CUDA device is present: the kernel would run on it");
    return;
  }
  Case const& c = Scene();
  static Yardstick yardstick(c.acquisition, c.xs, c.ys, c.fNumber, c.scaling, c.channels, c.samples);
  int const threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  std::shared_ptr<SharedImage> image;
  auto const project = [&] {
    image = c.beamformer->beamform(*c.frame, c.layout, c.geometry, *c.map, c.fNumber, c.scaling,
                                   BeamformerType::HammingDas, true);
  };
  auto const fast = [&] {
    if (c.type == PixelType::Short)
      yardstick.run(static_cast<short const*>(c.frame->mem()->data()));
    else
      yardstick.run(static_cast<float const*>(c.frame->mem()->data()));
  };

  // The yardstick computes the same pixels. Its delays differ from the
  // project's by the rounding of r (rsqrt and one Newton step: a few units
  // in the last place) and of s = k0 + k1 r against fs ((tTx + r / c) - t0):
  // below 1e-3 samples at up to 3000 samples. An echo (a Gaussian pulse of
  // 1.5 samples) changes by at most 0.41 of its peak per sample, so each
  // weighted sample moves by at most 4.1e-4 of its echo's peak times its
  // weight, while the image's peak is about 0.54 (the mean Hamming weight)
  // times the sum of the echoes' peaks over the aperture: every pixel stays
  // within 7.6e-4, below 1e-3, of the image's peak (plus one unit for the
  // rounding of a 16-bit image). The interpolation's own rounding adds a few
  // units in the last place of each sample.
  project();
  fast();
  if (!image) {
    state.SkipWithError("the project's beamformer gave no image");
    return;
  }
  Agreement const a = compare(c, *image, yardstick);
  double const bound = 1e-3 * a.peak + (c.type == PixelType::Short ? 1.0 : 0.0);
  state.counters["largest difference"] = a.largestDifference;
  state.counters["peak"] = a.peak;
  if (a.validityMismatches > 0 || a.largestDifference > bound || !(a.peak > 0.0)) {
    std::fprintf(stderr,
                 "the yardstick's image differs from the project's: largest difference %g (bound %g, peak %g), "
                 "%lld pixels valid in one image only\n",
                 a.largestDifference, bound, a.peak, a.validityMismatches);
    state.SkipWithError("the yardstick's image differs from the project's");
    return;
  }

  double const secondsPerFrame = Bench::timeAgainstYardstick(state, project, fast);
  state.counters["pixels/s"] = static_cast<double>(c.xs.size() * c.ys.size()) / secondsPerFrame;
  // Arguments run in ascending order, so one thread has been measured first.
  double& single = g_singleThreadSeconds[&c];
  if (threads == 1) single = secondsPerFrame;
  if (single > 0.0) state.counters["speed-up"] = single / secondsPerFrame;
  state.counters["threads"] = threads;
}

void threadCounts(benchmark::internal::Benchmark* b) {
  int const cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, 2, 4, 6, 8})
    if (threads <= cores) b->Arg(threads);
}

}  // namespace

BENCHMARK(BM_BeamformingCpu<singlePlaneWave>)
    ->Name("BM_BeamformingCpu")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(threadCounts);
// A frame takes the project about a second at one thread: a fixed number of
// frames keeps both sides alternating more than once.
BENCHMARK(BM_BeamformingCpu<demoFrames>)
    ->Name("BM_BeamformingCpuDemo")
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->Apply(threadCounts);

BENCHMARK(BM_BeamformingCpu<focusedLines, Bench::FastFocusedDelayAndSum>)
    ->Name("BM_BeamformingCpuFocused")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(threadCounts);

// A frame of 32 x 32 pixels on 4096 elements, whose pixels read the lines of
// about a hundred elements. The yardstick's weight tables for every
// aperture size are made once, in its constructor, as its geometry is.
BENCHMARK(BM_BeamformingCpu<largeArray>)
    ->Name("BM_BeamformingCpuLargeArray")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(threadCounts);

BENCHMARK_MAIN();
