#include "PulseLocationTable.h"

#include "acquisition/FrameAcquisition.h"

#include "host/core/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace Valdoran::US {
namespace {

char const* kPulseLocationTableCategory = "SimulatedChannelDataStream";

/// The sample of the record at which a pulse starts that arrives
/// `samples` sampling periods after the record's first sample: the arrival
/// truncated toward zero, like every index of the table, so that a pulse
/// arriving less than a sample before the record starts on its first sample,
/// moved by less than a sample as every other pulse is.
///
/// A pulse that starts a whole sample or more before the record has no
/// start sample in it and is left out (-1), also when its end reaches into
/// the record: the table says where a pulse begins, and the compute program
/// takes every negative entry as no pulse. What is lost is at most the first
/// pulse length of samples of the record, which a receive start time is set
/// to skip. A time that is not finite or does not fit an int is no sample at
/// all (-1) either.
std::int32_t sampleIndex(double samples) {
  constexpr double highest = static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
  if (!std::isfinite(samples) || samples <= -1.0 || samples >= highest) return -1;
  return static_cast<std::int32_t>(samples);
}

std::int64_t apertureSize(int first, int last) { return std::max<std::int64_t>(0, std::int64_t{last} - first + 1); }

bool refused(char const* what, std::int64_t events, std::int64_t channels, std::int64_t pulses) {
  auto problem = PulseLocationTable::sizeProblem(events, channels, pulses);
  if (!problem) return false;
  VALDORAN_LOG(Log::Error, kPulseLocationTableCategory, "The " << what << " pulse-location table cannot be made: " << *problem);
  return true;
}

}  // namespace

PulseLocationTable::PulseLocationTable(int events, int channels, int pulses)
    : m_events(events), m_channels(channels), m_pulses(pulses),
      m_entries(static_cast<std::size_t>(events) * static_cast<std::size_t>(channels) *
                    static_cast<std::size_t>(pulses),
                0) {}

std::optional<std::string> PulseLocationTable::sizeProblem(std::int64_t events, std::int64_t channels,
                                                           std::int64_t pulsesPerChannel) {
  std::int64_t const limit = std::numeric_limits<std::int32_t>::max();
  bool const negative = events < 0 || channels < 0 || pulsesPerChannel < 0;
  bool const tooLarge = !negative && (events > limit || channels > limit || pulsesPerChannel > limit ||
                                      (channels > 0 && pulsesPerChannel > MaximumEntries / channels) ||
                                      (events > 0 && channels * pulsesPerChannel > MaximumEntries / events));
  if (!negative && !tooLarge) return std::nullopt;
  std::ostringstream text;
  text << events << " events x " << channels << " channels x " << pulsesPerChannel << " pulses per channel";
  text << (negative ? " is not a size" : " exceed the " + std::to_string(MaximumEntries) + " entries of a table");
  return text.str();
}

std::optional<PulseLocationTable> PulseLocationTable::transmit(FrameAcquisition const& acquisition) {
  auto const& events = acquisition.events();
  if (events.empty()) return PulseLocationTable(0, 0, 1);
  std::int64_t const channels = apertureSize(events[0].receive.apertureFirst, events[0].receive.apertureLast);
  std::int64_t const count = static_cast<std::int64_t>(events.size());
  if (refused("transmit", count, channels, 1)) return std::nullopt;

  PulseLocationTable table(static_cast<int>(count), static_cast<int>(channels), 1);
  for (int k = 0; k < table.m_events; ++k) {
    auto const& event = events[static_cast<std::size_t>(k)];
    std::vector<double> const delays = event.transmit.calculateDelays(acquisition.transducer());
    auto const& mapping = event.receive.elementToChannelMapping;
    double const fs = event.receive.samplingFrequency;
    double const recordStart = event.receive.startTime;
    for (int r = event.receive.apertureFirst; r <= event.receive.apertureLast; ++r) {
      std::size_t const j = static_cast<std::size_t>(r - event.receive.apertureFirst);
      if (j >= mapping.size()) break;
      int const channel = mapping[j];
      if (channel < 0 || channel >= table.m_channels) continue;
      int const t = r - event.transmit.apertureFirst;
      bool const transmits = r >= event.transmit.apertureFirst && r <= event.transmit.apertureLast &&
                             static_cast<std::size_t>(t) < delays.size();
      table.m_entries[table.index(k, channel, 0)] =
          transmits ? sampleIndex((delays[static_cast<std::size_t>(t)] - recordStart) * fs) : -1;
    }
  }
  return table;
}

std::optional<PulseLocationTable> PulseLocationTable::echo(FrameAcquisition const& acquisition,
                                                           std::vector<double> const& startTimes,
                                                           std::vector<Eigen::Vector3d> const& scatterers,
                                                           Eigen::Vector3d const& motion) {
  auto const& events = acquisition.events();
  if (events.empty()) return PulseLocationTable(0, 0, 0);
  std::int64_t const channels = apertureSize(events[0].receive.apertureFirst, events[0].receive.apertureLast);
  std::int64_t const transmitters = apertureSize(events[0].transmit.apertureFirst, events[0].transmit.apertureLast);
  std::int64_t const count = static_cast<std::int64_t>(events.size());
  std::int64_t const numScatterers = static_cast<std::int64_t>(scatterers.size());
  std::int64_t const limit = std::numeric_limits<std::int32_t>::max();
  if (transmitters > 0 && numScatterers > limit / transmitters) {
    VALDORAN_LOG(Log::Error, kPulseLocationTableCategory,
                 "The echo pulse-location table cannot be made: " << transmitters << " transmitting elements x "
                                                                  << numScatterers
                                                                  << " scatterers are too many pulses per channel");
    return std::nullopt;
  }
  if (refused("echo", count, channels, transmitters * numScatterers)) return std::nullopt;

  int const A = static_cast<int>(transmitters);
  int const S = static_cast<int>(numScatterers);
  PulseLocationTable table(static_cast<int>(count), static_cast<int>(channels), A * S);
  std::vector<Eigen::Vector3d> const elements = acquisition.transducer().elementPositions();
  int const numElements = static_cast<int>(elements.size());
  std::vector<Eigen::Vector3d> positions(scatterers.size());
  // Per transmit element and scatterer: the way there in seconds, delay included.
  std::vector<double> outward;
  for (int k = 0; k < table.m_events; ++k) {
    auto const& event = events[static_cast<std::size_t>(k)];
    double const start = static_cast<std::size_t>(k) < startTimes.size() ? startTimes[static_cast<std::size_t>(k)] : 0.0;
    Eigen::Vector3d const displacement = start * motion;
    for (int s = 0; s < S; ++s) positions[static_cast<std::size_t>(s)] = scatterers[static_cast<std::size_t>(s)] + displacement;
    std::vector<double> const delays = event.transmit.calculateDelays(acquisition.transducer());
    double const c = event.transmit.speedOfSound;
    double const fs = event.receive.samplingFrequency;
    double const recordStart = event.receive.startTime;
    int const firing = std::min(A, static_cast<int>(delays.size()));
    outward.assign(static_cast<std::size_t>(firing) * static_cast<std::size_t>(S), 0.0);
    for (int t = 0; t < firing; ++t) {
      Eigen::Vector3d const& xe = elements[static_cast<std::size_t>(event.transmit.apertureFirst + t)];
      for (int s = 0; s < S; ++s)
        outward[static_cast<std::size_t>(t) * S + s] =
            (xe - positions[static_cast<std::size_t>(s)]).norm() / c + delays[static_cast<std::size_t>(t)];
    }
    auto const& mapping = event.receive.elementToChannelMapping;
    for (std::size_t j = 0; j < mapping.size(); ++j) {
      int const r = event.receive.apertureFirst + static_cast<int>(j);
      int const channel = mapping[j];
      if (r < 0 || r >= numElements || channel < 0 || channel >= table.m_channels) continue;
      Eigen::Vector3d const& xr = elements[static_cast<std::size_t>(r)];
      std::int32_t* row = table.m_entries.data() + table.index(k, channel, 0);
      for (int s = 0; s < S; ++s) {
        double const back = (xr - positions[static_cast<std::size_t>(s)]).norm() / c;
        for (int t = 0; t < firing; ++t)
          row[s * A + t] = sampleIndex(((outward[static_cast<std::size_t>(t) * S + s] + back) - recordStart) * fs);
      }
    }
  }
  return table;
}

}  // namespace Valdoran::US
