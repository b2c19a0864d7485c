// Delay-and-sum beamforming without a device: the kernel's CPU instance.
// 128 channels x 2048 samples, one plane wave, into 256 x 512 float pixels
// (Hamming window, f-number 1); reports pixels per second and the speed-up
// over one thread, and times against the yardstick: a plain loop of the same
// math over the same frame, vectorised over the pixels of a row, with the
// same threads, that computes once (like the beamformer, per sampling map)
// what does not depend on the samples: apertures, transmit times, weights.

#include "Yardstick.h"

#include "gpu/EventInfo.h"
#include "host/cuda/Device.h"
#include "tests/gpu/BeamformingScene.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;
using namespace Valdoran::US::GPU::Testing;

constexpr int kWidth = 256;
constexpr int kHeight = 512;
constexpr int kChannels = 128;
constexpr int kSamples = 2048;
constexpr float kFNumber = 1.0f;
constexpr float kPi = 3.14159265358979323846f;

struct Scene {
  Scene() {
    Transducer const transducer = Transducer::createLinear(kChannels, 0.3);
    acquisition = FrameAcquisition(transducer, {withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, 0.0,
                                                                                          kChannels, kChannels))});
    frame = synthesise(acquisition, {{-5.0, 20.0, 0.0}, {0.0, 35.0, 0.0}, {6.0, 50.0, 0.0}}, layout, kChannels,
                       kSamples, false)
                .image(PixelType::Float, false);
    map = samplingMap(steps(-19.0, 38.0 / 255, kWidth), steps(5.0, 70.0 / 511, kHeight));
    geometry.setImgDescPrescan(ImageDescriptor(PixelType::Float, {kWidth, kHeight, 1}, 1));
    beamformer = std::make_unique<GPU::Beamforming>(acquisition);
  }
  FrameAcquisition acquisition;
  ChannelDataLayout layout;
  std::unique_ptr<SharedImage> frame;
  std::unique_ptr<SharedImage> map;
  FrameGeometryLinear geometry;
  std::unique_ptr<GPU::Beamforming> beamformer;
};

/// The yardstick: the same delay-and-sum, written out for this frame.
class PlainDelayAndSum {
 public:
  explicit PlainDelayAndSum(Scene const& scene)
      : m_event(GPU::toEventInfo(scene.acquisition.events().front())),
        m_samples(static_cast<float const*>(scene.frame->mem()->data())),
        m_output(static_cast<std::size_t>(kWidth) * kHeight) {
    for (auto const& p : scene.acquisition.transducer().elementPositions()) {
      m_ex.push_back(static_cast<float>(p.x()));
      m_ey.push_back(static_cast<float>(p.y()));
      m_ez.push_back(static_cast<float>(p.z()));
    }
    m_channel = scene.acquisition.events().front().receive.elementToChannelMapping;
    float const pitch = static_cast<float>(scene.acquisition.transducer().pitch());
    for (int N = 1; N <= kChannels; ++N)
      for (int kp = 0; kp < N; ++kp) {
        float const alpha = (1.0f / static_cast<float>(N)) * (static_cast<float>(kp) * (2.0f * kPi));
        m_weights.push_back(0.54f - 0.46f * std::cos(alpha));
      }
    auto const* map = static_cast<float const*>(scene.map->mem()->data());
    for (int i = 0; i < kWidth * kHeight; ++i) {
      float const x = map[2 * i];
      float const y = map[2 * i + 1];
      m_px.push_back(x);
      m_py.push_back(y);
      // Plane wave: the distance along its direction from time zero.
      float const dx = x - m_event.timeZeroPoint.x, dy = y - m_event.timeZeroPoint.y, dz = 0.0f - m_event.timeZeroPoint.z;
      m_transmit.push_back((dx * m_event.waveFiducial.x + dy * m_event.waveFiducial.y + dz * m_event.waveFiducial.z) /
                           m_event.speedOfSound);
      // The receive aperture around the nearest element.
      int nearest = m_event.apertureFirst;
      float best = INFINITY;
      for (int k = m_event.apertureFirst; k <= m_event.apertureLast; ++k) {
        float const d = distance(x, y, k);
        if (d < best) {
          best = d;
          nearest = k;
        }
      }
      int const n = static_cast<int>(std::round(distance(x, y, nearest) / kFNumber / pitch));
      int const first = std::max(nearest - n / 2, m_event.apertureFirst);
      int const last = std::min(nearest + n / 2, m_event.apertureLast);
      m_first.push_back(first);
      m_size.push_back(last >= first ? last - first + 1 : 0);
    }
  }

  void run() {
#pragma omp parallel for schedule(dynamic, 4)
    for (int y = 0; y < kHeight; ++y) row(y);
  }

  float const* output() const { return m_output.data(); }

 private:
  float distance(float x, float y, int k) const {
    float const dx = x - m_ex[k], dy = y - m_ey[k], dz = 0.0f - m_ez[k];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }

  /// The delayed, interpolated sample of one pixel; `in` false when its delay
  /// falls outside the samples.
  static inline float sample(float const* line, int stride, float dx, float dy, float dz, float transmit, float c,
                             float t0, float fs, float last, bool& in) {
    float const delay = (transmit + std::sqrt(dx * dx + dy * dy + dz * dz) / c) - t0;
    float const s = fs * delay;
    in = (s >= 0.0f) & (s < last);
    int const i = static_cast<int>(in ? s : 0.0f);
    int const next = in ? i + 1 : 0;
    float const a = line[i * stride];
    float const b = line[next * stride];
    float const f = s - static_cast<float>(i);
    return (1.0f - f) * a + f * b;
  }

  void row(int y) {
    thread_local std::vector<float> sums(kWidth);
    thread_local std::vector<int> counts(kWidth);
    float* __restrict sum = sums.data();
    int* __restrict count = counts.data();
    std::size_t const base = static_cast<std::size_t>(y) * kWidth;
    float const* __restrict px = &m_px[base];
    float const* __restrict py = &m_py[base];
    float const* __restrict transmit = &m_transmit[base];
    int const* __restrict first = &m_first[base];
    int const* __restrict size = &m_size[base];
    float const* __restrict weights = m_weights.data();
    int kFirst = INT_MAX, kLast = -1;
    for (int x = 0; x < kWidth; ++x) {
      sum[x] = 0.0f;
      count[x] = 0;
      if (size[x] > 0) {
        kFirst = std::min(kFirst, first[x]);
        kLast = std::max(kLast, first[x] + size[x] - 1);
      }
    }
    float const c = m_event.speedOfSound, fs = m_event.samplingFrequency, t0 = m_event.startTime;
    float const last = m_lastSample;
    int const stride = m_stride;
    for (int k = kFirst; k <= kLast; ++k) {
      float const ex = m_ex[k], ey = m_ey[k], ez = m_ez[k];
      float const* line = m_samples + m_channel[static_cast<std::size_t>(k - m_event.apertureFirst)];
#pragma omp simd
      for (int x = 0; x < kWidth; ++x) {
        int const kp = k - first[x];
        bool const inside = (kp >= 0) & (kp < size[x]);
        bool in;
        float const v = sample(line, stride, px[x] - ex, py[x] - ey, 0.0f - ez, transmit[x], c, t0, fs, last, in);
        long long const n = inside ? size[x] : 1;
        float const w = weights[n * (n - 1) / 2 + (inside ? kp : 0)];
        bool const use = inside & in & (v == v);
        float const updated = std::fma(w, v, sum[x]);
        sum[x] = use ? updated : sum[x];
        count[x] += use ? 1 : 0;
      }
    }
    for (int x = 0; x < kWidth; ++x) m_output[base + x] = count[x] > 0 ? 0.0f + sum[x] : NAN;
  }

  GPU::EventInfo m_event;
  float const* m_samples;
  int m_stride = kChannels;
  float m_lastSample = static_cast<float>(kSamples - 1);
  std::vector<float> m_ex, m_ey, m_ez, m_weights, m_px, m_py, m_transmit;
  std::vector<int> m_channel, m_first, m_size;
  std::vector<float> m_output;
};

double g_singleThreadSeconds = 0.0;

void BM_BeamformingCpu(benchmark::State& state) {
  if (CUDA::hasDevice()) {
    state.SkipWithError("a CUDA device is present: the kernel would run on it");
    return;
  }
  static Scene const scene;
  static PlainDelayAndSum yardstick(scene);
  int const threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  std::shared_ptr<SharedImage> image;
  double const secondsPerFrame = Bench::timeAgainstYardstick(
      state,
      [&] {
        image = scene.beamformer->beamform(*scene.frame, scene.layout, scene.geometry, *scene.map, kFNumber, 1.0,
                                           BeamformerType::HammingDas, true);
      },
      [&] { yardstick.run(); });
  // The yardstick computes the same pixels.
  int differing = 0;
  auto const* pixels = static_cast<float const*>(image->mem()->data());
  for (int i = 0; i < kWidth * kHeight; ++i)
    differing += std::memcmp(&pixels[i], &yardstick.output()[i], sizeof(float)) != 0;
  state.counters["differing pixels"] = differing;
  state.counters["pixels/s"] = kWidth * kHeight / secondsPerFrame;
  // Arguments run in ascending order, so one thread has been measured first.
  if (threads == 1) g_singleThreadSeconds = secondsPerFrame;
  if (g_singleThreadSeconds > 0.0) state.counters["speed-up"] = g_singleThreadSeconds / secondsPerFrame;
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_BeamformingCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  int const cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, 2, 4, 6, 8})
    if (threads <= cores) b->Arg(threads);
});

BENCHMARK_MAIN();
