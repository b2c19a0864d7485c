// Reading the costliest stored acquisition sequences within the acquisition
// limits, 64 frame acquisitions stored as frame parameters, each with the
// end-time search at its bound:
// - 256 elements, 256 events of 200 mm per frame, plane and diverging waves
//   from single elements, sub-apertures and the whole array (before the
//   end-time search passed over rows that cannot hold a region's deepest
//   point, about two minutes);
// - 1024 elements, at the bound on the sum of events times elements;
// - 2 elements of a convex array, 4096 diverging waves of 1000 mm per frame
//   whose virtual sources lie a fraction of a picometre from the centre of
//   curvature, so that every region's edge leaves a scan line at the
//   boundary tolerance over a long stretch, whose rows are tested one by one
//   (22 s before that stretch was narrowed to the rounding);
// - 4096 elements at the minimum pitch, at the bound on events times
//   elements, where the farthest element of each row must be told apart
//   from its neighbours (at a pitch of a picometre, now refused, 40 s).
// Reading generates every frame: events, regions and the end-time search
// over every line of every event. The whole read (XML parse, tree,
// generation) is timed against the XML parse of the same text alone, its
// yardstick: there is no plain loop of the generation that is not the
// generation itself.

#include "Yardstick.h"

#include "acquisition/AcquisitionLimits.h"
#include "acquisition/AcquisitionSequence.h"
#include "host/core/Properties.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using namespace Valdoran;
using namespace Valdoran::US;

/// The samples per line that bring `events` events on `elements` elements
/// to the end-time search's bound, at most the bound on samples per line.
double samplesAtTheBound(int events, int elements) {
  double const lines = 2.0 * elements - 1.0;
  return std::min(std::floor(AcquisitionLimits::MaximumEndTimeSearch / (events * lines)),
                  static_cast<double>(AcquisitionLimits::MaximumSamplesPerLine));
}

/// A record of `endDepth` whose samples per line are `samples`: just below
/// the frequency that gives one more.
FrameParameters recordOf(double endDepth, double samples) {
  FrameParameters r;
  r.endDepth = endDepth;
  r.speedOfSound = 1.54e6;
  r.pulseFrequency = samples * r.speedOfSound / (3.0 * r.endDepth) * (1.0 - 1e-9);
  r.pulseLength = 2.0;
  r.receiveSamplingFrequency = 4.0 * r.pulseFrequency;
  return r;
}

/// Frame k of the sequence on `elements` elements: plane and diverging
/// waves from single elements, from sub-apertures, and from the array
/// itself (diverging waves without distance), 256 events each.
FrameParameters mixedFrame(int k, int elements) {
  FrameParameters r = recordOf(200.0, samplesAtTheBound(256, elements));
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

struct Sequence {
  char const* name;
  Transducer transducer;
  FrameParameters (*frame)(int k);
};

/// The convex array of the tilted edges: 2 elements 1 rad apart on a radius
/// of 50 mm.
constexpr double TiltRadius = 50.0;

Sequence const sequences[] = {
    {"256 elements", Transducer::createLinear(256, 0.3), [](int k) { return mixedFrame(k, 256); }},
    {"1024 elements", Transducer::createLinear(1024, 0.3), [](int k) { return mixedFrame(k, 1024); }},
    {"edges crossing lines at the tolerance", Transducer::createConvex(2, TiltRadius, TiltRadius),
     [](int) {
       // Virtual sources at the centre of curvature put each region's edges
       // on the lines through the elements; steering angles of a few
       // picoradians turn them so that they leave those lines at the
       // tolerance near the bottom of the frame.
       FrameParameters r = recordOf(1000.0, samplesAtTheBound(4096, 2));
       r.eventType = 2;
       r.divergingWave = {TiltRadius * std::cos(0.5), 5.62e-12, 1, 4096};
       r.maxTransmitAperture = r.maxReceiveAperture = 2;
       return r;
     }},
    {"4096 elements at the minimum pitch", Transducer::createLinear(4096, AcquisitionLimits::MinimumPitch),
     [](int) {
       FrameParameters r = recordOf(1000.0, samplesAtTheBound(64, 4096));
       r.eventType = 1;
       r.planeWave = {0.0, 64, 1};
       r.maxTransmitAperture = r.maxReceiveAperture = 1;
       return r;
     }},
};

std::string const& storedSequence(int index) {
  static std::map<int, std::string> texts;
  std::string& text = texts[index];
  if (text.empty()) {
    Sequence const& s = sequences[index];
    std::vector<FrameAcquisition> frames;
    for (int k = 0; k < AcquisitionLimits::MaximumFrameAcquisitions; ++k) {
      FrameParameters const r = s.frame(k);
      if (auto problem = FrameAcquisition::frameParametersProblem(r, s.transducer)) throw std::logic_error(*problem);
      frames.emplace_back(s.transducer, r);
    }
    Properties stored;
    AcquisitionSequence(std::move(frames)).configuration(&stored);
    text = stored.toXml();
  }
  return text;
}

void read(benchmark::State& state) {
  int const index = static_cast<int>(state.range(0));
  state.SetLabel(sequences[index].name);
  std::string const& text = storedSequence(index);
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

BENCHMARK(read)->Name("AcquisitionSequenceRead")->ArgName("sequence")->DenseRange(0, std::size(sequences) - 1)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
