// Reading the costliest stored acquisition sequences within the acquisition
// limits: 64 frame acquisitions stored as frame parameters, each just inside
// the bounds of a frame (256 events, 200 mm, the end-time search at its
// bound), on 256 elements and, at the bound on the sum of events times
// elements, on 1024. Reading generates every frame: events, regions and the
// end-time search over every line of every event. The whole read (XML parse,
// tree, generation) is timed against the XML parse of the same text alone,
// its yardstick: there is no plain loop of the generation that is not the
// generation itself. Before the end-time search passed over rows that cannot
// hold a region's deepest point, the 256-element sequence took about two
// minutes.

#include "Yardstick.h"

#include "acquisition/AcquisitionLimits.h"
#include "acquisition/AcquisitionSequence.h"
#include "host/core/Properties.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

/// Frame k of the sequence on `elements` elements: plane and diverging
/// waves from single elements, from sub-apertures, and from the array
/// itself (diverging waves without distance), 256 events each, with the
/// samples per line at the end-time search's bound.
FrameParameters record(int k, int elements) {
  FrameParameters r;
  r.endDepth = 200.0;
  r.speedOfSound = 1.54e6;
  double const lines = 2.0 * elements - 1.0;
  double const samples = std::floor(AcquisitionLimits::MaximumEndTimeSearch / (256.0 * lines));
  // Just below the frequency that gives one more sample per line.
  r.pulseFrequency = samples * r.speedOfSound / (3.0 * r.endDepth) * (1.0 - 1e-9);
  r.pulseLength = 2.0;
  r.receiveSamplingFrequency = 4.0 * r.pulseFrequency;
  switch (k % 4) {
    case 0:
      r.eventType = 1;
      r.planeWave = {0.5, 256, 1};
      r.maxTransmitAperture = r.maxReceiveAperture = 1;
      break;
    case 1:
      r.eventType = 2;
      r.divergingWave = {10.0, 0.6, 256, 1};
      r.maxTransmitAperture = r.maxReceiveAperture = 1;
      break;
    case 2:
      r.eventType = 1;
      r.planeWave = {1.0, 16, 16};
      r.maxTransmitAperture = r.maxReceiveAperture = 8;
      break;
    default:
      r.eventType = 2;
      r.divergingWave = {0.0, 0.8, 32, 8};
      r.maxTransmitAperture = 4;
      r.maxReceiveAperture = 16;
      break;
  }
  return r;
}

std::string const& storedSequence(int elements) {
  static std::map<int, std::string> texts;
  std::string& text = texts[elements];
  if (text.empty()) {
    Transducer const transducer = Transducer::createLinear(elements, 0.3);
    std::vector<FrameAcquisition> frames;
    for (int k = 0; k < AcquisitionLimits::MaximumFrameAcquisitions; ++k) {
      FrameParameters const r = record(k, elements);
      if (auto problem = FrameAcquisition::frameParametersProblem(r, transducer)) throw std::logic_error(*problem);
      frames.emplace_back(transducer, r);
    }
    Properties stored;
    AcquisitionSequence(std::move(frames)).configuration(&stored);
    text = stored.toXml();
  }
  return text;
}

void read(benchmark::State& state) {
  int const elements = static_cast<int>(state.range(0));
  std::string const& text = storedSequence(elements);
  int frames = 0;
  Bench::timeAgainstYardstick(
      state,
      [&] {
        auto const stored = Properties::fromXml(text);
        AcquisitionSequence sequence;
        sequence.configure(stored.get());
        frames = sequence.numFrameAcquisitions();
        benchmark::DoNotOptimize(frames);
      },
      [&] {
        pugi::xml_document xml;
        benchmark::DoNotOptimize(xml.load_string(text.c_str()));
      });
  if (frames != AcquisitionLimits::MaximumFrameAcquisitions) state.SkipWithError("the sequence was not read whole");
  state.counters["frames"] = frames;
  state.counters["file MB"] = static_cast<double>(text.size()) / 1e6;
}

BENCHMARK(read)->Name("AcquisitionSequenceRead")->ArgName("elements")->Arg(256)->Arg(1024)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
