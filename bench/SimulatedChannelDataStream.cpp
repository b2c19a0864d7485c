// Frames per second of the simulated channel-data stream, alone and with
// beamforming, envelope detection and log compression attached through
// stream executors (CPU mode without a device), each against the 30 frames
// per second a live display needs.
//
// The scene is the one `valdoran demo` images: seven plane waves of a
// 192-element linear array (5 MHz, 20 MHz sampling, 40 mm), 16-bit frames and
// the stream's other defaults (noise 0.5, so that every frame is built
// anew), on the default point phantom (argument 0) or the 5 mm grid
// (argument 1). The stream alone runs unpaced (its target rate far above what
// it reaches) and counts the frames it emits. Its yardstick is a plain
// OpenMP loop of the same math that computes the same samples (checked
// against the stream's first frame): the noise of the stream's generator
// and the transmit and echo pulses from the same tables, every add rounded
// to 16 bits as the stream rounds it; the share printed is the stream's
// rate over the loop's. The adding of the pulses alone (CpuPulseOverlay) is
// timed against the loop's pulses. The chain runs the stream at its default
// 30 frames per second and counts the frames leaving log compression.

#include "streams/CpuPulseOverlay.h"
#include "streams/PulseLocationTable.h"
#include "streams/SimulatedChannelDataStream.h"

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/FrameAcquisition.h"
#include "beamforming/BeamformerType.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"
#include "host/gl/ContextManager.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "host/stream/ImageStreamData.h"
#include "host/stream/StreamAlgorithmBase.h"
#include "plugin/Repository_ValdoranSonbrelPlugin.h"
#include "plugin/SonbrelAlgorithmFactory.h"
#include "processing/SignalProcessing.h"

#include "DemoAcquisition.h"
#include "Yardstick.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <vector>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

constexpr double kTarget = 30.0;
constexpr double kDepth = Bench::kDemoDepth;
constexpr int kSamplesOut = 768;

FrameAcquisition demoAcquisition() { return Bench::demoAcquisition(2e7); }

/// OpenGL on the benchmark's thread, the plugin's programs and algorithms.
struct Environment {
  Environment() {
    Log::setConsoleOutput(false);
    context = GL::ContextManager::get().createContext();
    Resource::addRepository(&repository);
    FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<SonbrelAlgorithmFactory>());
  }
  std::unique_ptr<GL::Context> context;
  Repository_ValdoranSonbrelPlugin repository;
};

Environment& environment() {
  static Environment instance;
  return instance;
}

std::unique_ptr<SimulatedChannelDataStream> makeStream(int phantom) {
  environment();
  auto stream = std::make_unique<SimulatedChannelDataStream>();
  stream->setUseSIMUS(false);
  stream->setPhantomType(static_cast<SimulatedChannelDataStream::PhantomType>(phantom));
  stream->setAcquisitionSequence(AcquisitionSequence({demoAcquisition()}));
  return stream;
}

/// Counts the items a stream emits and lets the benchmark wait for the next.
class FrameCounter {
 public:
  explicit FrameCounter(Stream& stream) {
    m_connection = stream.signalStreamData.connect([this](std::shared_ptr<StreamData const> const&) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
      }
      m_arrived.notify_all();
    });
  }
  ~FrameCounter() { m_connection->disconnect(); }
  /// Waits until `count` items have arrived; false after a minute.
  bool waitFor(long count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::minutes(1), [&] { return m_count >= count; });
  }
  long count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  long m_count = 0;
  std::shared_ptr<SignalConnection> m_connection;
};

char const* phantomName(int phantom) { return phantom == 0 ? "point phantom" : "5 mm grid"; }

/// Runs the benchmark loop over emitted frames; returns frames per second.
double framesPerSecond(benchmark::State& state, FrameCounter& counter) {
  if (!counter.waitFor(counter.count() + 1)) return 0.0;  // warmed up: tables and programs built
  long const first = counter.count();
  auto const start = std::chrono::steady_clock::now();
  long next = first;
  for (auto _ : state) {
    ++next;
    if (!counter.waitFor(next)) {
      state.SkipWithError("no frame within a minute");
      return 0.0;
    }
  }
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(counter.count() - first) / seconds;
}

double g_streamRate[2] = {0.0, 0.0};

void BM_StreamAlone(benchmark::State& state) {
  int const phantom = static_cast<int>(state.range(0));
  auto stream = makeStream(phantom);
  stream->setTargetFrameRate(1000.0);
  FrameCounter counter(*stream);
  if (!stream->startAsync().get()) {
    state.SkipWithError("the stream did not start");
    return;
  }
  double const rate = framesPerSecond(state, counter);
  stream->stopAsync().get();
  g_streamRate[phantom] = rate;
  state.counters["frames/s"] = rate;
  state.counters["of 30 fps"] = rate / kTarget;
  std::printf("stream alone, %s: %.2f frames per second, %.3f of the %.0f frames per second target\n",
              phantomName(phantom), rate, rate / kTarget, kTarget);
}

/// The scene's pulses as the plain loops take them: each kind's table and
/// its waveform, padded with -0.0 (which leaves every sum as it is) to whole
/// vectors of 8 samples.
struct PlainPulses {
  PulseLocationTable table;
  std::vector<float> waveform;
  std::vector<float> padded;
};

/// The demo's frame acquisition with the scatterers of a phantom, as the
/// stream makes it with its default amplitudes (transmit 50, echoes 10).
struct PlainScene {
  int channels = 0;
  int samples = 0;
  int events = 0;
  std::vector<PlainPulses> kinds;

  explicit PlainScene(int phantom) {
    FrameAcquisition const acquisition = demoAcquisition();
    auto const& first = acquisition.events().front();
    std::vector<Eigen::Vector3d> scatterers;
    if (phantom == 0) {
      scatterers.emplace_back(0.0, 10.0, 0.0);
    } else {
      for (int i = -5; i <= 5; ++i)
        for (int d = 0; d <= 25; d += 5) scatterers.emplace_back(5.0 * i, 10.0 + d, 0.0);
    }
    std::vector<double> const starts(acquisition.events().size(), 0.0);
    double const fs = first.receive.samplingFrequency;
    double const f0 = first.transmit.pulseFrequency;
    int const length = static_cast<int>(std::round(fs / f0 * first.transmit.pulseLength));
    auto wave = [&](float amplitude) {
      auto const image = US::Signal::sinusoidReal(static_cast<float>(fs), static_cast<float>(f0), length, amplitude,
                                                  4.712389f, 0);
      return std::vector<float>(image.pointer(), image.pointer() + length);
    };
    kinds.push_back({*PulseLocationTable::transmit(acquisition), wave(50.0f), {}});
    kinds.push_back(
        {*PulseLocationTable::echo(acquisition, starts, scatterers, Eigen::Vector3d::Zero()), wave(10.0f), {}});
    for (PlainPulses& kind : kinds) {
      kind.padded = kind.waveform;
      kind.padded.resize((kind.waveform.size() + 7) / 8 * 8, -0.0f);
    }
    channels = kinds.back().table.channels();
    events = kinds.back().table.events();
    samples = static_cast<int>(first.receive.endTime * fs);
  }
};

PlainScene const& plainScene(int phantom) {
  static PlainScene const point(0);
  static PlainScene const grid(1);
  return phantom == 0 ? point : grid;
}

/// The pulses that the scene's tables place within the frame.
long pulsesInFrame(PlainScene const& scene) {
  long count = 0;
  for (PlainPulses const& kind : scene.kinds)
    count += std::count_if(kind.table.entries().begin(), kind.table.entries().end(),
                           [&](std::int32_t s) { return s >= 0 && s < scene.samples; });
  return count;
}

/// The PCG hash of the noise generator.
inline std::uint32_t pcg(std::uint32_t n, std::uint32_t increment) {
  std::uint32_t const t = n * 747796405u + increment;
  std::uint32_t const m = ((t >> ((t >> 28u) + 4u)) ^ t) * 277803737u;
  return m ^ (m >> 22u);
}

#if defined(__AVX__)
/// Eight samples of a column.
using Lanes = __m256;
inline Lanes loadLanes(float const* samples) { return _mm256_loadu_ps(samples); }
inline void storeLanes(float* samples, Lanes lanes) { _mm256_storeu_ps(samples, lanes); }

/// Eight sums of a 16-bit frame, each rounded half away from zero and
/// limited to 16 bits, as the stream adds its pulses: limited first (which
/// gives the same values, as rounding keeps whole numbers and their order;
/// a NaN sum becomes -32768), then 0.5 with the sum's sign added and the
/// result truncated (|sum| + 0.5 with the sum's sign, as float adds are
/// symmetric).
inline Lanes addRounded(Lanes sample, Lanes pulse) {
  __m256 const sum = _mm256_add_ps(sample, pulse);
  __m256 const limited = _mm256_min_ps(_mm256_max_ps(sum, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
  __m256 const half = _mm256_or_ps(_mm256_and_ps(limited, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
  return _mm256_round_ps(_mm256_add_ps(limited, half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
#else
/// Eight samples of a column, one by one where the processor has no AVX.
struct Lanes {
  float values[8];
};
inline Lanes loadLanes(float const* samples) {
  Lanes lanes;
  std::copy(samples, samples + 8, lanes.values);
  return lanes;
}
inline void storeLanes(float* samples, Lanes lanes) { std::copy(lanes.values, lanes.values + 8, samples); }
inline Lanes addRounded(Lanes sample, Lanes pulse) {
  for (int j = 0; j < 8; ++j) {
    float const sum = sample.values[j] + pulse.values[j];
    float const rounded = std::copysign(std::floor(std::fabs(sum) + 0.5f), sum);
    float const raised = rounded > -32768.0f ? rounded : -32768.0f;
    sample.values[j] = raised < 32767.0f ? raised : 32767.0f;
  }
  return sample;
}
#endif

constexpr int kPlainBlock = 16;

/// Adds the pulses of one kind into the block's columns: pulse p of every
/// column, then p + 1, so that the adds into one column do not wait for
/// each other; a padded waveform of `Vectors` vectors of 8 samples (0: as
/// many as it has), each added with one vector operation. `Width`: the
/// block's columns when a whole block (its loop unrolled), else 0.
template <int Vectors, int Width>
void addPulses(PlainPulses const& kind, int k, int c0, int width, int samples, float* columns, std::size_t stride) {
  int const pulses = kind.table.pulsesPerChannel();
  int const vectors = Vectors > 0 ? Vectors : static_cast<int>(kind.padded.size() / 8);
  int const columnCount = Width > 0 ? Width : width;
  float const* const wave = kind.padded.data();
  Lanes const first = loadLanes(wave);
  std::int32_t const* const rows = kind.table.entries().data() + kind.table.index(k, c0, 0);
  for (int p = 0; p < pulses; ++p) {
#pragma GCC unroll 16
    for (int b = 0; b < columnCount; ++b) {
      int const start = rows[static_cast<std::size_t>(b) * pulses + p];
      if (static_cast<unsigned>(start) >= static_cast<unsigned>(samples)) continue;
      float* const column = columns + b * stride + start;
      storeLanes(column, addRounded(loadLanes(column), first));
      for (int n = 1; n < vectors; ++n)
        storeLanes(column + 8 * n, addRounded(loadLanes(column + 8 * n), loadLanes(wave + 8 * n)));
    }
  }
}

template <int Vectors>
void addPulses(PlainPulses const& kind, int k, int c0, int width, int samples, float* columns, std::size_t stride) {
  if (width == kPlainBlock)
    addPulses<Vectors, kPlainBlock>(kind, k, c0, width, samples, columns, stride);
  else
    addPulses<Vectors, 0>(kind, k, c0, width, samples, columns, stride);
}

/// log x for a positive normal float x: x = 2^k m with m in [sqrt(1/2),
/// sqrt(2)), log m = f - f^2/2 + f^3 P(f) for f = m - 1, P of degree 8
/// (relative error below 2^-23.5 over the noise's inputs).
inline float plainLog(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::int32_t const k = static_cast<std::int32_t>(bits - 0x3f3504f3u) >> 23;
  bits -= static_cast<std::uint32_t>(k) << 23;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  float const f = m - 1.0f;
  float p = std::fma(f, 0x1.1457a2p-4f, -0x1.de3c14p-4f);
  p = std::fma(p, f, 0x1.e6f06cp-4f);
  p = std::fma(p, f, -0x1.fc2208p-4f);
  p = std::fma(p, f, 0x1.233768p-3f);
  p = std::fma(p, f, -0x1.555c4ep-3f);
  p = std::fma(p, f, 0x1.99a4b6p-3f);
  p = std::fma(p, f, -0x1.000006p-2f);
  p = std::fma(p, f, 0x1.555548p-2f);
  return std::fma(static_cast<float>(k), 0.693147182f, std::fma(f * f, std::fma(f, p, -0.5f), f));
}

/// cos x for x in [0, 2 pi]: with y = |x - pi|, cos x = -cos y, and past
/// pi/2 cos y = -cos(pi - y); cos on [0, pi/2] by its series to t^12
/// (absolute error below 2^-21.5, most of it from the float nearest pi).
inline float plainCos(float x) {
  float const y = std::fabs(x - 3.14159274f);
  bool const far = y > 1.57079637f;
  float const t = far ? 3.14159274f - y : y;
  float const t2 = t * t;
  float c = std::fma(t2, 0x1.1ee9f8p-29f, -0x1.27e4fcp-22f);
  c = std::fma(c, t2, 0x1.a01a02p-16f);
  c = std::fma(c, t2, -0x1.6c16c2p-10f);
  c = std::fma(c, t2, 0x1.555556p-5f);
  c = std::fma(c, t2, -0.5f);
  c = std::fma(c, t2, 1.0f);
  return far ? c : -c;
}

/// Column `b` of the block: the stream's Gaussian noise (standard deviation
/// 0.5, `seed`) at channel x, stored to 16 bits. The generator: element
/// number n = 2x + 2 W y + 2 W H k, uniform u(m) = hash(m) x 2^-32,
/// r = sqrt(-2 log(u(n) + 1e-12)), value = cos(2 pi u(n + 1)) r x 0.5, all
/// in float, rounded half away from zero. The whole column in vectors, the
/// logarithm and the cosine from polynomials: the values lie within 5 10^-7
/// of those of the C library's functions, which decide the rounding where it
/// falls within 10^-5 of a half.
void noiseColumn(PlainScene const& scene, std::uint32_t seed, int x, int k, float* column, float* u0, float* u1) {
  std::uint32_t const increment = pcg(seed, 2891336453u) + 2891336453u;
  std::uint32_t const row = 2u * static_cast<std::uint32_t>(scene.channels);
  std::uint32_t const first = 2u * static_cast<std::uint32_t>(x) + row * static_cast<std::uint32_t>(scene.samples) *
                                                                       static_cast<std::uint32_t>(k);
  int const samples = scene.samples;
  for (int y = 0; y < samples; ++y) {
    std::uint32_t const n = first + row * static_cast<std::uint32_t>(y);
    u0[y] = static_cast<float>(pcg(n, increment)) * 2.3283064e-10f;
    u1[y] = static_cast<float>(pcg(n + 1u, increment)) * 2.3283064e-10f;
  }
  int open = 0;  // an int: a vector of flags has no bool lanes
  for (int y = 0; y < samples; ++y) {
    float const v = plainCos(u1[y] * 6.2831855f) * std::sqrt(plainLog(u0[y] + 1e-12f) * -2.0f) * 0.5f + 0.0f;
    float const t = std::trunc(v);
    float const fraction = std::fabs(v - t);
    column[y] = fraction >= 0.5f ? t + std::copysign(1.0f, v) : t;
    open |= std::fabs(fraction - 0.5f) < 1e-5f ? 1 : 0;
  }
  if (open == 0) return;
  for (int y = 0; y < samples; ++y) {
    float const v = plainCos(u1[y] * 6.2831855f) * std::sqrt(plainLog(u0[y] + 1e-12f) * -2.0f) * 0.5f + 0.0f;
    if (std::fabs(std::fabs(v - std::trunc(v)) - 0.5f) >= 1e-5f) continue;
    float const library = std::cos(u1[y] * 6.2831855f) * std::sqrt(std::log(u0[y] + 1e-12f) * -2.0f) * 0.5f + 0.0f;
    float const t = std::trunc(library);
    column[y] = std::fabs(library - t) >= 0.5f ? t + std::copysign(1.0f, library) : t;
  }
}

/// The samples of channels c0 .. c0 + width - 1 of event k that pulses
/// reach: from `lowest` to `highest` - 1. All of them where there are at
/// least as many pulses as samples: finding them would cost more than
/// carrying all.
void reachedSamples(PlainScene const& scene, int k, int c0, int width, int& lowest, int& highest) {
  std::size_t entries = 0;
  for (PlainPulses const& kind : scene.kinds)
    entries += static_cast<std::size_t>(width) * kind.table.pulsesPerChannel();
  lowest = 0;
  highest = scene.samples;
  if (entries >= static_cast<std::size_t>(width) * scene.samples) return;
  int first = scene.samples;
  int last = -1;
  int reach = 0;
  for (PlainPulses const& kind : scene.kinds) {
    std::int32_t const* const rows = kind.table.entries().data() + kind.table.index(k, c0, 0);
    std::size_t const count = static_cast<std::size_t>(width) * kind.table.pulsesPerChannel();
    int kindFirst = scene.samples;
    int kindLast = -1;
    for (std::size_t i = 0; i < count; ++i) {
      int const s = rows[i];
      int const low = s < 0 || s >= scene.samples ? scene.samples : s;
      int const high = s < scene.samples ? s : -1;
      kindFirst = low < kindFirst ? low : kindFirst;
      kindLast = high > kindLast ? high : kindLast;
    }
    first = std::min(first, kindFirst);
    if (kindLast >= 0) reach = std::max(reach, kindLast + static_cast<int>(kind.waveform.size()));
    last = std::max(last, kindLast);
  }
  lowest = first;
  highest = last < 0 ? first : std::min(scene.samples, reach);
}

/// The stream's frame as a plain loop over blocks of 16 channels of one
/// event, on the OpenMP default team: the block's columns (samples of one
/// channel one after the other) filled with noise (`Noise`) or read from
/// the frame, every pulse of the transmit and echo tables added along its
/// column a vector of 8 samples at a time, the 16 columns' pulses
/// interleaved so that no add waits for the one before, then the columns
/// stored back as 16-bit samples.
template <bool Noise>
void plainFrame(PlainScene const& scene, std::uint32_t seed, short* frame) {
  int const blocks = (scene.channels + kPlainBlock - 1) / kPlainBlock;
  int const samples = scene.samples;
  std::size_t const stride = static_cast<std::size_t>(samples + 64);
#pragma omp parallel
  {
    std::vector<float> columns(kPlainBlock * stride);
    std::vector<float> u0(static_cast<std::size_t>(samples));
    std::vector<float> u1(static_cast<std::size_t>(samples));
#pragma omp for schedule(dynamic)
    for (int task = 0; task < blocks * scene.events; ++task) {
      int const k = task / blocks;
      int const c0 = (task % blocks) * kPlainBlock;
      int const width = std::min(kPlainBlock, scene.channels - c0);
      short* const block = frame + static_cast<std::size_t>(k) * samples * scene.channels + c0;
      // Noise fills whole columns; pulses into the frame's samples only need
      // those they reach.
      int lowest = 0;
      int highest = samples;
      if constexpr (Noise) {
        for (int b = 0; b < width; ++b) noiseColumn(scene, seed, c0 + b, k, columns.data() + b * stride, u0.data(), u1.data());
      } else {
        reachedSamples(scene, k, c0, width, lowest, highest);
        for (int y = lowest; y < highest; ++y) {
          short const* const row = block + static_cast<std::size_t>(y) * scene.channels;
          for (int b = 0; b < width; ++b) columns[b * stride + y] = row[b];
        }
      }
      for (PlainPulses const& kind : scene.kinds) {
        if (kind.padded.size() == 8)
          addPulses<1>(kind, k, c0, width, samples, columns.data(), stride);
        else
          addPulses<0>(kind, k, c0, width, samples, columns.data(), stride);
      }
      for (int y = lowest; y < highest; ++y) {
        short* const row = block + static_cast<std::size_t>(y) * scene.channels;
        for (int b = 0; b < width; ++b) row[b] = static_cast<short>(columns[b * stride + y]);
      }
    }
  }
}

/// Samples in which the stream's first frame (noise seed 1) differs from
/// the plain loop's, which is meant to compute the same ones.
long differingSamples(int phantom, std::vector<short> const& plain) {
  auto stream = makeStream(phantom);
  auto frames = stream->getNextAcquisition();
  if (frames.empty()) return -1;
  auto const* image = dynamic_cast<TypedImage<short> const*>(frames.front().first->mem());
  if (!image || image->size() != plain.size()) return -1;
  return static_cast<long>(plain.size()) - std::inner_product(plain.begin(), plain.end(), image->pointer(), 0L,
                                                               std::plus<>(), std::equal_to<>());
}

/// The stream's synthesis as a plain loop of the same math: the noise and
/// the transmit and echo pulses of the stream's frame, the same samples
/// (checked against the stream's first frame), without the stream's copies.
void BM_StreamYardstick(benchmark::State& state) {
  int const phantom = static_cast<int>(state.range(0));
  PlainScene const& scene = plainScene(phantom);
  std::vector<short> frame(static_cast<std::size_t>(scene.channels) * scene.samples * scene.events);
  plainFrame<true>(scene, 1, frame.data());
  long const differing = differingSamples(phantom, frame);
  std::uint32_t seed = 1;
  double seconds = 0.0;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
    plainFrame<true>(scene, ++seed, frame.data());
    benchmark::DoNotOptimize(frame.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double const rate = static_cast<double>(state.iterations()) / seconds;
  state.counters["frames/s"] = rate;
  state.counters["of 30 fps"] = rate / kTarget;
  if (g_streamRate[phantom] > 0.0) state.counters["stream/loop"] = g_streamRate[phantom] / rate;
  std::printf("plain loop of the stream's frame (noise and pulses), %s: %.2f frames per second, %.3f of the target; "
              "the stream reaches %.3f of it (%.1f %%); samples differing from the stream's: %ld\n",
              phantomName(phantom), rate, rate / kTarget, g_streamRate[phantom] / rate,
              100.0 * g_streamRate[phantom] / rate, differing);
}

/// One frame of the stream, built and copied as a tick builds and copies it
/// (`getNextAcquisition`, on this thread), against the plain loop, the two
/// run alternately so that both see the same load on the machine.
void BM_StreamFrame(benchmark::State& state) {
  int const phantom = static_cast<int>(state.range(0));
  auto stream = makeStream(phantom);
  stream->getNextAcquisition();  // the waveforms and tables built
  PlainScene const& scene = plainScene(phantom);
  std::vector<short> frame(static_cast<std::size_t>(scene.channels) * scene.samples * scene.events);
  std::uint32_t seed = 1;
  double const seconds = Bench::timeAgainstYardstick(
      state, [&] { benchmark::DoNotOptimize(stream->getNextAcquisition()); },
      [&] { plainFrame<true>(scene, ++seed, frame.data()); });
  double const share = 1.0 / state.counters["ratio"].value;
  std::printf("a frame of the stream against the plain loop, alternately, %s: %.1f ms a frame, %.3f of the loop's "
              "rate (%.1f %%)\n",
              phantomName(phantom), 1e3 * seconds, share, 100.0 * share);
}

/// The adding of the pulses alone: CpuPulseOverlay against the plain loop's
/// pulses, both into a frame of noise.
void BM_PulseOverlay(benchmark::State& state) {
  int const phantom = static_cast<int>(state.range(0));
  PlainScene const& scene = plainScene(phantom);
  ImageDescriptor const descriptor(PixelType::Short, {scene.channels, scene.samples, scene.events}, 1);
  TypedImage<short> frame(descriptor);
  plainFrame<true>(scene, 1, frame.pointer());
  std::vector<short> plain(frame.pointer(), frame.pointer() + frame.size());
  std::vector<CpuPulseOverlay::Pulses> pulses;
  for (PlainPulses const& kind : scene.kinds) {
    CpuPulseOverlay::Pulses p;
    p.waveform = kind.waveform.data();
    p.length = static_cast<int>(kind.waveform.size());
    p.locations = kind.table.entries().data();
    p.entries = kind.table.entries().size();
    p.pulsesPerChannel = kind.table.pulsesPerChannel();
    p.channels = kind.table.channels();
    p.events = kind.table.events();
    pulses.push_back(p);
  }
  double const seconds = Bench::timeAgainstYardstick(
      state, [&] { CpuPulseOverlay::add(frame, pulses); }, [&] { plainFrame<false>(scene, 0, plain.data()); });
  // Both added the same pulses as often into the same frame.
  long const differing = static_cast<long>(plain.size()) - std::inner_product(plain.begin(), plain.end(),
                                                                              frame.pointer(), 0L, std::plus<>(),
                                                                              std::equal_to<>());
  double const count = static_cast<double>(pulsesInFrame(scene));
  double const ratio = state.counters["ratio"].value;
  state.counters["pulses"] = count;
  std::printf("pulses added by CpuPulseOverlay, %s: %.0f pulses, %.2f ns a pulse, the plain loop %.2f ns: %.3f of "
              "the plain loop's time; samples differing from the loop's: %ld\n",
              phantomName(phantom), count, 1e9 * seconds / count, 1e9 * seconds / ratio / count, ratio, differing);
}

/// One executor stage over `input`.
std::unique_ptr<Algorithm> stage(Stream& input, char const* name, Properties const& settings) {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor("Execute Stream Algorithm", true);
  std::unique_ptr<Algorithm> executor = descriptor->create(DataList{&input});
  Properties configuration;
  configuration.setParam("algorithmName", name);
  configuration.setParam("queueSize", 2);
  Properties algorithmConfig = settings;
  algorithmConfig.setName("algorithmConfig");
  configuration.addSubProperties(algorithmConfig);
  executor->configure(&configuration);
  executor->compute();
  return executor;
}

Stream& outputOf(Algorithm& executor) { return *dynamic_cast<StreamAlgorithmBase&>(executor).stream(); }

void BM_StreamWithProcessing(benchmark::State& state) {
  int const phantom = static_cast<int>(state.range(0));
  auto stream = makeStream(phantom);
  Properties beamforming;
  beamforming.setParam("outputSize", Eigen::Vector2i(192, kSamplesOut));
  beamforming.setParam("fNumber", 1.5);
  beamforming.setParam("beamformerType", static_cast<int>(BeamformerType::HammingDas));
  Properties envelope;
  envelope.setParam("samplingFrequency", 1.54e6 / (2.0 * kDepth / kSamplesOut) / 1e6);
  envelope.setParam("demodulationFrequency", 5.0);
  envelope.setParam("decimationFactor", 2);
  envelope.setParam("logCompression", false);
  Properties compression;
  compression.setParam("dynamicRange", 40.0);
  compression.setParam("referenceAmplitude", 1000.0);
  std::vector<std::unique_ptr<Algorithm>> stages;
  stages.push_back(stage(*stream, "Beamforming", beamforming));
  stages.push_back(stage(outputOf(*stages.back()), "Envelope Detection", envelope));
  stages.push_back(stage(outputOf(*stages.back()), "Log Compression", compression));
  double rate = 0.0;
  {
    FrameCounter counter(outputOf(*stages.back()));
    if (outputOf(*stages.back()).startAsync().get()) rate = framesPerSecond(state, counter);
    outputOf(*stages.back()).stopAsync().get();
  }
  while (!stages.empty()) stages.pop_back();
  state.counters["frames/s"] = rate;
  state.counters["of 30 fps"] = rate / kTarget;
  std::printf("stream at 30 frames per second with beamforming, envelope detection and log compression, %s: "
              "%.2f frames per second, %.3f of the target\n",
              phantomName(phantom), rate, rate / kTarget);
}

BENCHMARK(BM_StreamAlone)->Arg(0)->Arg(1)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamYardstick)->Arg(0)->Arg(1)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFrame)->Arg(0)->Arg(1)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PulseOverlay)->Arg(0)->Arg(1)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWithProcessing)->Arg(0)->Arg(1)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
