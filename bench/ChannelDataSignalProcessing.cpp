// Throughput of the channel-data signal processing on one frame of 128
// channels x 4096 samples x 16 events: the channel-data filter (101 taps
// along fast time) and the IQ demodulation (decimation 4). Without a device
// the kernels run on the CPU over all cores; the figure is samples per second.

#include "acquisition/FrameAcquisition.h"
#include "host/cuda/Device.h"
#include "host/image/SharedImageSet.h"
#include "processing/ChannelDataFilterAlgorithm.h"
#include "processing/IqDemodulationAlgorithm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

constexpr int kChannels = 128;
constexpr int kSamples = 4096;
constexpr int kEvents = 16;

/// One frame of synthetic echoes with its acquisition (40 MHz sampling, 5 MHz pulses).
std::unique_ptr<SharedImageSet> channelDataFrame(PixelType type) {
  std::vector<PulseEchoEvent> events(kEvents);
  for (auto& event : events) {
    event.transmit.pulseFrequency = 5e6;
    event.receive.samplingFrequency = 40e6;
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

void run(benchmark::State& state, SharedImageSet const& set, SequentialImageProcessor const& processor) {
  SharedImage const& frame = *set.get(0);
  DataComponentList const& components = set.elementwiseComponents().components(0);
  for (auto _ : state) {
    auto result = processor.processImage(frame, components);
    if (!result.first) {
      state.SkipWithError("processing failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChannels) * kSamples * kEvents);
  state.SetLabel(std::string(pixelType(state) == PixelType::Short ? "int16" : "float") +
                 (CUDA::hasDevice() ? ", device" : ", CPU mode"));
}

void channelDataFilter(benchmark::State& state) {
  auto set = channelDataFrame(pixelType(state));
  ChannelDataFilterAlgorithm filter(set.get());
  Properties p;
  p.setParam("filterLength", 101);
  filter.configure(&p);
  run(state, *set, filter);
}

void iqDemodulation(benchmark::State& state) {
  auto set = channelDataFrame(pixelType(state));
  IqDemodulationAlgorithm demodulation(set.get());
  Properties p;
  p.setParam("decimationFactor", 4);
  demodulation.configure(&p);
  run(state, *set, demodulation);
}

BENCHMARK(channelDataFilter)->ArgName("int16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(iqDemodulation)->ArgName("int16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
