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
// it reaches) and counts the frames it emits; its yardstick is a plain
// OpenMP loop that adds the same pulses from the same tables into 16-bit
// columns. The chain runs the stream at its default 30 frames per second and
// counts the frames leaving log compression.

#include "streams/PulseLocationTable.h"
#include "streams/SimulatedChannelDataStream.h"

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/FrameAcquisition.h"
#include "beamforming/BeamformerType.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"
#include "host/gl/ContextManager.h"
#include "host/stream/ImageStreamData.h"
#include "host/stream/StreamAlgorithmBase.h"
#include "plugin/Repository_ValdoranSonbrelPlugin.h"
#include "plugin/SonbrelAlgorithmFactory.h"
#include "processing/SignalProcessing.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

constexpr double kTarget = 30.0;
constexpr double kDepth = 40.0;
constexpr int kSamplesOut = 768;

FrameAcquisition demoAcquisition() {
  FrameParameters r;
  r.eventType = 1;
  r.endDepth = kDepth;
  r.pulseFrequency = 5e6;
  r.pulseLength = 2.0;
  r.speedOfSound = 1.54e6;
  r.maxTransmitAperture = 192;
  r.maxReceiveAperture = 192;
  r.receiveSamplingFrequency = 2e7;
  r.planeWave.planeAngleRange = 0.5;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = 7;
  return FrameAcquisition(Transducer::createLinear(192, 0.2), r);
}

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

/// The stream's synthesis as a plain loop: the same transmit and echo pulses
/// from the same tables, added in float into every (channel, event) column on
/// all cores and stored as rounded 16-bit samples (no noise, no copies).
void BM_StreamYardstick(benchmark::State& state) {
  int const phantom = static_cast<int>(state.range(0));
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
  auto const transmit = PulseLocationTable::transmit(acquisition);
  auto const echo = PulseLocationTable::echo(acquisition, starts, scatterers, Eigen::Vector3d::Zero());
  double const fs = first.receive.samplingFrequency;
  double const f0 = first.transmit.pulseFrequency;
  int const length = static_cast<int>(std::round(fs / f0 * first.transmit.pulseLength));
  auto const transmitPulse = US::Signal::sinusoidReal(static_cast<float>(fs), static_cast<float>(f0), length, 50.0f, 4.712389f, 0);
  auto const echoPulse = US::Signal::sinusoidReal(static_cast<float>(fs), static_cast<float>(f0), length, 10.0f, 4.712389f, 0);
  int const channels = echo->channels();
  int const events = echo->events();
  int const samples = static_cast<int>(first.receive.endTime * fs);
  std::vector<short> frame(static_cast<std::size_t>(channels) * samples * events);

  // Blocks of 16 channels of one event per task: the pulses are added into a
  // float block laid out as the frame (samples x 16 channels), which is then
  // rounded into contiguous 16-bit rows.
  constexpr int kBlock = 16;
  int const blocks = (channels + kBlock - 1) / kBlock;
  auto addPulses = [&](float* block, PulseLocationTable const& table, float const* pulse, int k, int c, int b) {
    std::int32_t const* entries = table.entries().data() + table.index(k, c, 0);
    for (int p = 0; p < table.pulsesPerChannel(); ++p) {
      int const start = entries[p];
      if (start < 0 || start >= samples) continue;
      int const count = std::min(length, samples - start);
      for (int n = 0; n < count; ++n) block[static_cast<std::size_t>(start + n) * kBlock + b] += pulse[n];
    }
  };
  double seconds = 0.0;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
#pragma omp parallel
    {
      std::vector<float> block(static_cast<std::size_t>(samples) * kBlock);
#pragma omp for schedule(dynamic)
      for (int task = 0; task < blocks * events; ++task) {
        int const k = task / blocks;
        int const first = (task % blocks) * kBlock;
        int const width = std::min(kBlock, channels - first);
        std::fill(block.begin(), block.end(), 0.0f);
        for (int b = 0; b < width; ++b) {
          addPulses(block.data(), *transmit, transmitPulse.pointer(), k, first + b, b);
          addPulses(block.data(), *echo, echoPulse.pointer(), k, first + b, b);
        }
        for (int y = 0; y < samples; ++y) {
          short* row = frame.data() + (static_cast<std::size_t>(k) * samples + y) * channels + first;
          float const* values = block.data() + static_cast<std::size_t>(y) * kBlock;
          for (int b = 0; b < width; ++b) {
            float const v = std::clamp(values[b], -32768.0f, 32767.0f);
            row[b] = static_cast<short>(v + (v < 0.0f ? -0.5f : 0.5f));
          }
        }
      }
    }
    benchmark::DoNotOptimize(frame.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double const rate = static_cast<double>(state.iterations()) / seconds;
  state.counters["frames/s"] = rate;
  state.counters["of 30 fps"] = rate / kTarget;
  if (g_streamRate[phantom] > 0.0) state.counters["stream/loop"] = g_streamRate[phantom] / rate;
  std::printf("plain loop of the same pulses, %s: %.2f frames per second, %.3f of the target; the stream reaches "
              "%.3f of it\n",
              phantomName(phantom), rate, rate / kTarget, g_streamRate[phantom] / rate);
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
BENCHMARK(BM_StreamWithProcessing)->Arg(0)->Arg(1)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
