// Throughput of the channel-data signal processing on one frame of 128
// channels x 4096 samples x 16 events: the channel-data filter (101 taps
// along fast time) and the IQ demodulation (decimation 4). Without a device
// the kernels run on the CPU over all cores; the figure is samples per
// second. Each is timed against its yardstick: a plain loop of the same math
// (the same taps and mixing signal, one fused multiply-add per tap,
// vectorised over the channels, with the same threads) into a buffer made
// once, the sums stored as the kernels store them.

#include "Yardstick.h"

#include "acquisition/FrameAcquisition.h"
#include "host/cuda/Device.h"
#include "host/image/SharedImageSet.h"
#include "processing/ChannelDataFilterAlgorithm.h"
#include "processing/IqDemodulationAlgorithm.h"
#include "processing/SignalProcessing.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

constexpr int kChannels = 128;
constexpr int kSamples = 4096;
constexpr int kEvents = 16;
constexpr int kFilterTaps = 101;
constexpr int kDecimation = 4;
constexpr double kSamplingFrequency = 40e6;
constexpr double kPulseFrequency = 5e6;

/// One frame of synthetic echoes with its acquisition (40 MHz sampling, 5 MHz pulses).
std::unique_ptr<SharedImageSet> channelDataFrame(PixelType type) {
  std::vector<PulseEchoEvent> events(kEvents);
  for (auto& event : events) {
    event.transmit.pulseFrequency = kPulseFrequency;
    event.receive.samplingFrequency = kSamplingFrequency;
  }
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(4);
  auto image = std::make_shared<SharedImage>(ImageDescriptor(type, Eigen::Vector3i(kChannels, kSamples, kEvents)));
  MemImage& memory = *image->mem();
  std::size_t const count = memory.descriptor().elementCount();
  for (std::size_t i = 0; i < count; ++i) {
    double const echo = 3000.0 * std::sin(0.785 * static_cast<double>(i % kChannels + i / kChannels)) *
                        std::exp(-1e-3 * static_cast<double>((i / kChannels) % kSamples));
    if (type == PixelType::Short)
      static_cast<short*>(memory.data())[i] = static_cast<short>(echo);
    else
      static_cast<float*>(memory.data())[i] = static_cast<float>(echo);
  }
  image->setDirtyMem();
  set->add(image);
  set->elementwiseComponents().components(0).add(std::make_unique<FrameAcquisition>(Transducer(), std::move(events)));
  return set;
}

PixelType pixelType(benchmark::State const& state) { return state.range(0) ? PixelType::Short : PixelType::Float; }

/// A float sum as the kernels store it: unchanged, or rounded half away from
/// zero and saturated for 16-bit samples (NaN as the lowest value).
template <typename T>
inline T stored(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    float const r = v < 0.0f ? v - 0.5f : v + 0.5f;
    return v != v || r <= -32768.0f ? T(-32768) : r >= 32767.0f ? T(32767) : static_cast<T>(r);
  }
}

/// The yardstick of the filter: every output row (sample, event) sums its
/// taps over the rows of its samples, all channels at once.
template <typename T>
void plainFilter(T const* in, T* out, std::vector<float> const& taps) {
  int const half = kFilterTaps / 2;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int row = 0; row < kSamples * kEvents; ++row) {
    int const y = row % kSamples;
    int const z = row / kSamples;
    // 64 channels at a time: their sums stay in registers over the taps.
    for (int x0 = 0; x0 < kChannels; x0 += 64) {
      float sum[64] = {};
      for (int j = std::max(0, half - y); j < kFilterTaps && y + j - half < kSamples; ++j) {
        T const* source = in + (static_cast<std::size_t>(z) * kSamples + (y + j - half)) * kChannels + x0;
        float const tap = taps[static_cast<std::size_t>(j)];
#pragma omp simd
        for (int x = 0; x < 64; ++x) sum[x] = std::fma(tap, static_cast<float>(source[x]), sum[x]);
      }
      T* target = out + static_cast<std::size_t>(row) * kChannels + x0;
#pragma omp simd
      for (int x = 0; x < 64; ++x) target[x] = stored<T>(sum[x]);
    }
  }
}

/// The yardstick of the demodulation: every output row (decimated sample,
/// event) mixes and sums its taps over the rows of its samples, all channels
/// at once, into (I, Q) pairs.
template <typename T>
void plainDemodulation(T const* in, T* out, std::vector<float> const& taps, std::vector<float> const& mix) {
  int const half = kFilterTaps / 2;
  int const outSamples = kSamples / kDecimation;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int row = 0; row < outSamples * kEvents; ++row) {
    int const centre = (row % outSamples) * kDecimation;
    int const z = row / outSamples;
    // 32 channels at a time: their sums stay in registers over the taps.
    for (int x0 = 0; x0 < kChannels; x0 += 32) {
      float inPhase[32] = {};
      float quadrature[32] = {};
      for (int j = std::max(0, half - centre); j < kFilterTaps && centre + j - half < kSamples; ++j) {
        int const s = centre + j - half;
        T const* source = in + (static_cast<std::size_t>(z) * kSamples + s) * kChannels + x0;
        float const tap = taps[static_cast<std::size_t>(j)];
        float const m0 = mix[2 * static_cast<std::size_t>(s)];
        float const m1 = mix[2 * static_cast<std::size_t>(s) + 1];
#pragma omp simd
        for (int x = 0; x < 32; ++x) {
          float const v = static_cast<float>(source[x]);
          inPhase[x] = std::fma(m0 * v, tap, inPhase[x]);
          quadrature[x] = std::fma(m1 * v, tap, quadrature[x]);
        }
      }
      T* target = out + (static_cast<std::size_t>(row) * kChannels + x0) * 2;
#pragma omp simd
      for (int x = 0; x < 32; ++x) {
        target[2 * x] = stored<T>(inPhase[x]);
        target[2 * x + 1] = stored<T>(quadrature[x]);
      }
    }
  }
}

std::vector<float> values(TypedImage<float> const& image) {
  return std::vector<float>(image.pointer(), image.pointer() + image.size());
}

/// Runs the algorithm against the yardstick, then counts the output bytes in
/// which the two differ.
template <typename Yardstick>
void run(benchmark::State& state, SharedImageSet const& set, SequentialImageProcessor const& processor,
         std::vector<unsigned char> const& yardstickOutput, Yardstick&& yardstick) {
  SharedImage const& frame = *set.get(0);
  DataComponentList const& components = set.elementwiseComponents().components(0);
  std::shared_ptr<SharedImage> result;
  Bench::timeAgainstYardstick(
      state, [&] { result = processor.processImage(frame, components).first; }, yardstick);
  if (!result) {
    state.SkipWithError("processing failed");
    return;
  }
  MemImage const& memory = *result->mem();
  std::size_t const bytes = memory.descriptor().byteSize();
  int differing = bytes == yardstickOutput.size() ? 0 : -1;
  if (differing == 0)
    for (std::size_t i = 0; i < bytes; ++i)
      differing += static_cast<unsigned char const*>(memory.data())[i] != yardstickOutput[i];
  state.counters["differing bytes"] = differing;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChannels) * kSamples * kEvents);
  state.SetLabel(std::string(pixelType(state) == PixelType::Short ? "int16" : "float") +
                 (CUDA::hasDevice() ? ", device" : ", CPU mode"));
}

template <typename F>
void withSampleType(PixelType type, F&& f) {
  if (type == PixelType::Short)
    f(short{});
  else
    f(float{});
}

void channelDataFilter(benchmark::State& state) {
  auto set = channelDataFrame(pixelType(state));
  ChannelDataFilterAlgorithm filter(set.get());
  Properties p;
  p.setParam("filterLength", kFilterTaps);
  filter.configure(&p);
  // The algorithm's design with its default band, a quarter to 1.75 times
  // the pulse frequency.
  std::vector<float> const taps = values(US::Signal::createFirFilter(
      US::Signal::FilterType::Bandpass, static_cast<float>(kSamplingFrequency),
      static_cast<float>(0.25 * kPulseFrequency / 1e6 * 1e6), static_cast<float>(1.75 * kPulseFrequency / 1e6 * 1e6),
      kFilterTaps, 0));
  withSampleType(pixelType(state), [&](auto sample) {
    using T = decltype(sample);
    auto const* in = static_cast<T const*>(set->get(0)->mem()->data());
    std::vector<unsigned char> out(static_cast<std::size_t>(kChannels) * kSamples * kEvents * sizeof(T));
    run(state, *set, filter, out, [&] { plainFilter(in, reinterpret_cast<T*>(out.data()), taps); });
  });
}

void iqDemodulation(benchmark::State& state) {
  auto set = channelDataFrame(pixelType(state));
  IqDemodulationAlgorithm demodulation(set.get());
  Properties p;
  p.setParam("decimationFactor", kDecimation);
  demodulation.configure(&p);
  // The demodulator's design: a low-pass cut at the pulse frequency, and
  // 2 e^(-j 2 pi f0 t) as (cos, sin) pairs.
  float const fs = static_cast<float>(kSamplingFrequency);
  std::vector<float> const taps = values(US::Signal::createFirFilter(
      US::Signal::FilterType::Lowpass, fs, 0.0f, static_cast<float>(kPulseFrequency * 1.0), kFilterTaps, 0));
  std::vector<float> const mix =
      values(US::Signal::sinusoidComplex(fs, static_cast<float>(-kPulseFrequency), kSamples, 2.0f, 0.0f, 0));
  withSampleType(pixelType(state), [&](auto sample) {
    using T = decltype(sample);
    auto const* in = static_cast<T const*>(set->get(0)->mem()->data());
    std::vector<unsigned char> out(static_cast<std::size_t>(kChannels) * (kSamples / kDecimation) * kEvents * 2 *
                                   sizeof(T));
    run(state, *set, demodulation, out,
        [&] { plainDemodulation(in, reinterpret_cast<T*>(out.data()), taps, mix); });
  });
}

BENCHMARK(channelDataFilter)->ArgName("int16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(iqDemodulation)->ArgName("int16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
