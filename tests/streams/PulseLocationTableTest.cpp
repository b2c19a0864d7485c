/*
 * Tests the transmit and echo tables that PulseLocationTable builds from a FrameAcquisition. Each
 * table holds, per event, receive channel and pulse, the sample index where a pulse starts, or -1
 * when there is none. Transmit entries are checked against each receiving element's transmit delay
 * times the sampling frequency. Echo entries are checked against round-trip times from each
 * transmitter via each scatterer to the receiver, minus the record's start time, indexed s*A+t.
 * Further cases cover record start times, inconsistent apertures, times that give no index, and
 * sizes that sizeProblem refuses.
 */
#include "streams/PulseLocationTable.h"

#include "tests/streams/SimulatedStreamTestSupport.h"

#include "acquisition/FrameAcquisition.h"
#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

/// The element of receive channel `channel` in `event`, or -1.
int elementOfChannel(PulseEchoEvent const& event, int channel) {
  // Linear search: position j of the mapping is element apertureFirst+j, the first match wins, and
  // an unmapped channel gives -1.
  auto const& mapping = event.receive.elementToChannelMapping;
  for (std::size_t j = 0; j < mapping.size(); ++j)
    if (mapping[j] == channel) return event.receive.apertureFirst + static_cast<int>(j);
  return -1;
}

TEST(PulseLocationTable, TransmitEntriesAreTheDelaysOfTheReceivingElementsInSamples) {
  // Focused beams: 32 of the 64 receiving elements transmit in each event.
  FrameAcquisition const acquisition = Testing::focusedAcquisition(4);
  // This is a table of events x channels with one pulse per channel, since each element transmits
  // at most once per event.
  auto const table = PulseLocationTable::transmit(acquisition);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->events(), 4);
  ASSERT_EQ(table->channels(), 64);
  ASSERT_EQ(table->pulsesPerChannel(), 1);
  ASSERT_EQ(table->entries().size(), 4u * 64u);

  int silent = 0;
  int firing = 0;
  for (int k = 0; k < 4; ++k) {
    auto const& event = acquisition.events()[static_cast<std::size_t>(k)];
    std::vector<double> const delays = event.transmit.calculateDelays(acquisition.transducer());
    for (int c = 0; c < 64; ++c) {
      int const r = elementOfChannel(event, c);
      ASSERT_GE(r, 0);
      // Only receivers inside the transmit aperture fire. Their delay is indexed relative to
      // transmit apertureFirst, and all others expect -1.
      bool const fires = r >= event.transmit.apertureFirst && r <= event.transmit.apertureLast;
      // The cast truncates toward zero; for example, a delay worth 12.7 samples is expected at
      // index 12.
      int const expected =
          fires ? static_cast<int>(delays[static_cast<std::size_t>(r - event.transmit.apertureFirst)] *
                                   event.receive.samplingFrequency)
                : -1;
      EXPECT_EQ(table->at(k, c, 0), expected) << "event " << k << ", channel " << c;
      ++(fires ? firing : silent);
    }
  }
  // Each of the four events has 32 firing and 32 silent channels.
  EXPECT_EQ(firing, 4 * 32);
  EXPECT_EQ(silent, 4 * 32);
}

TEST(PulseLocationTable, EchoEntriesAreRoundTripTimesOfEveryTransmitterAndMovingScatterer) {
  FrameAcquisition acquisition = Testing::smallPlaneWaves(8, 2);
  // The second event's record starts 3 us after its time zero.
  acquisition.events()[1].receive.startTime = 3e-6;
  std::vector<Eigen::Vector3d> const scatterers{{0.0, 6.0, 0.0}, {1.5, 9.0, 0.0}};
  std::vector<double> const starts{0.0, 2e-4};
  Eigen::Vector3d const motion(1000.0, 500.0, 0.0);  // 0.2 mm and 0.1 mm by the second event
  auto const table = PulseLocationTable::echo(acquisition, starts, scatterers, motion);
  ASSERT_TRUE(table);
  int const A = 8;
  // Pulses per channel are 8 transmitters x 2 scatterers = 16, so there are 2 events x 8 channels
  // x 16 entries.
  ASSERT_EQ(table->pulsesPerChannel(), A * 2);
  ASSERT_EQ(table->entries().size(), 2u * 8u * 16u);

  auto const elements = acquisition.transducer().elementPositions();
  for (int k = 0; k < 2; ++k) {
    auto const& event = acquisition.events()[static_cast<std::size_t>(k)];
    std::vector<double> const delays = event.transmit.calculateDelays(acquisition.transducer());
    double const c = event.transmit.speedOfSound;
    double const fs = event.receive.samplingFrequency;
    for (std::size_t j = 0; j < event.receive.elementToChannelMapping.size(); ++j) {
      int const channel = event.receive.elementToChannelMapping[j];
      Eigen::Vector3d const& xr = elements[static_cast<std::size_t>(event.receive.apertureFirst) + j];
      for (int s = 0; s < 2; ++s) {
        // The scatterer at event k sits at its base position plus starts[k] times motion, so event
        // 0 sees the base positions.
        Eigen::Vector3d const p = scatterers[static_cast<std::size_t>(s)] + starts[static_cast<std::size_t>(k)] * motion;
        for (int t = 0; t < A; ++t) {
          Eigen::Vector3d const& xe = elements[static_cast<std::size_t>(event.transmit.apertureFirst + t)];
          // The expected value is the outward path over c, plus the transmitter's delay, plus the
          // return path over c, minus the record start, all in samples and truncated. The 3 us
          // start of event 1 moves every one of its entries earlier by 3e-6 x fs samples.
          int const expected = static_cast<int>(
              ((((xe - p).norm() / c + delays[static_cast<std::size_t>(t)]) + (xr - p).norm() / c) -
               event.receive.startTime) *
              fs);
          EXPECT_EQ(table->at(k, channel, s * A + t), expected) << k << " " << channel << " " << s << " " << t;
        }
      }
    }
  }
  // A scatterer straight below an element that fires at once and receives:
  // (int)((z / c + 0 + z / c) x fs).
  FrameAcquisition single = Testing::smallPlaneWaves(8, 1, 0.0);
  auto const below = PulseLocationTable::echo(single, {0.0}, {elements[3] + Eigen::Vector3d(0.0, 7.0, 0.0)},
                                              Eigen::Vector3d::Zero());
  ASSERT_TRUE(below);
  auto const& event = single.events()[0];
  ASSERT_EQ(event.transmit.calculateDelays(single.transducer())[3], 0.0);
  double const c = event.transmit.speedOfSound;
  // With one scatterer (s = 0), pulse index 3 is transmitter 3, which is element 3 itself.
  EXPECT_EQ(below->at(0, event.receive.elementToChannelMapping[3], 3),
            static_cast<int>((7.0 / c + 0.0 + 7.0 / c) * event.receive.samplingFrequency));
}

TEST(PulseLocationTable, PulsesStartWhereTheRecordFromItsStartTimeHoldsThem) {
  // One plane wave straight down: every element fires at time zero. The echo
  // of a scatterer 7 mm below element 3 returns to it 14 mm / c later, after
  // 181.8 samples at 20 MHz; a pulse lasts 8 samples.
  FrameAcquisition acquisition = Testing::smallPlaneWaves(8, 1, 0.0);
  PulseEchoEvent& event = acquisition.events()[0];
  Eigen::Vector3d const element = acquisition.transducer().elementPositions()[3];
  std::vector<Eigen::Vector3d> const scatterer{element + Eigen::Vector3d(0.0, 7.0, 0.0)};
  double const fs = event.receive.samplingFrequency;
  double const arrival = 14.0 / event.transmit.speedOfSound;
  ASSERT_EQ(event.transmit.calculateDelays(acquisition.transducer())[3], 0.0);
  int const channel = event.receive.elementToChannelMapping[3];

  // Each expected value traces from the echo arriving at 181.8 samples and the transmit pulse
  // starting at 0, both shifted by the record start in samples and truncated toward zero. A
  // 2.25-sample early start gives 2 and 184.05, so 184 and 2. A 100-sample late start gives an
  // echo at 81.8, so 81. A start half a sample after a pulse gives -0.5, which truncates to 0. A
  // start 1.5 or 3.5 samples after a pulse gives -1 or below, and is recorded as -1. Starts of NaN
  // or 1 s give -1.
  struct Case {
    char const* record;
    double startTime;
    int transmit;  // where element 3's own transmit pulse starts
    int echo;      // where the echo that it sends and receives starts
  } const cases[] = {
      {"starts at time zero", 0.0, 0, 181},
      {"starts 2.25 samples before time zero", -2.25 / fs, 2, 184},
      {"starts 5 us late (100 samples)", 5e-6, -1, 81},
      {"starts half a sample after the transmit pulse", 0.5 / fs, 0, 181},
      {"starts 1.5 samples after the transmit pulse, which ends inside it", 1.5 / fs, -1, 180},
      {"starts 10.5 samples before the echo", arrival - 10.5 / fs, -1, 10},
      {"starts half a sample after the echo", arrival + 0.5 / fs, -1, 0},
      {"starts 3.5 samples after the echo, which ends inside it", arrival + 3.5 / fs, -1, -1},
      {"starts after every pulse", 1.0, -1, -1},
      {"starts at no time", std::numeric_limits<double>::quiet_NaN(), -1, -1},
  };
  for (auto const& c : cases) {
    event.receive.startTime = c.startTime;
    auto const transmit = PulseLocationTable::transmit(acquisition);
    auto const echo = PulseLocationTable::echo(acquisition, {0.0}, scatterer, Eigen::Vector3d::Zero());
    ASSERT_TRUE(transmit && echo) << c.record;
    EXPECT_EQ(transmit->at(0, channel, 0), c.transmit) << "the record " << c.record;
    EXPECT_EQ(echo->at(0, channel, 3), c.echo) << "the record " << c.record;
    // No start time yields an entry below -1, because every negative index collapses to the single
    // "no pulse" value.
    for (std::int32_t entry : transmit->entries()) EXPECT_GE(entry, -1) << "the record " << c.record;
    for (std::int32_t entry : echo->entries()) EXPECT_GE(entry, -1) << "the record " << c.record;
  }
}

TEST(PulseLocationTable, EntriesOfAnInconsistentEventOutsideTheirRowAreLeftOut) {
  // Event 0 sets 4 receive channels and 4 transmitters; event 1 receives on
  // 7 elements (two mapped beyond the table's channels, the last one not
  // mapped at all) and transmits from 6 elements.
  FrameAcquisition acquisition = Testing::smallPlaneWaves(8, 2, 0.0);
  auto& events = acquisition.events();
  // Both events get the same 4-element apertures and mapping first; only event 1 is then widened,
  // so the table keeps event 0's 4 channels and 4 transmitters.
  for (auto& event : events) {
    event.transmit.apertureFirst = 0;
    event.transmit.apertureLast = 3;
    event.receive.apertureFirst = 0;
    event.receive.apertureLast = 3;
    event.receive.elementToChannelMapping = {0, 1, 2, 3};
  }
  events[1].transmit.apertureLast = 5;
  events[1].receive.apertureLast = 6;
  events[1].receive.elementToChannelMapping = {0, 1, 2, 7, 4, 3};  // element 6 has no channel

  auto const transmit = PulseLocationTable::transmit(acquisition);
  ASSERT_TRUE(transmit);
  // Event 1's wider apertures do not grow the table: there are 2 events x 4 channels x 1 pulse.
  EXPECT_EQ(transmit->entries().size(), 2u * 4u);
  auto const echo = PulseLocationTable::echo(acquisition, {0.0, 0.0}, {{0.0, 5.0, 0.0}}, Eigen::Vector3d::Zero());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->pulsesPerChannel(), 4);
  EXPECT_EQ(echo->entries().size(), 2u * 4u * 4u);
  // Channel 3 of event 1 is element 5, which fires as transmitter 5 (beyond
  // the 4 of the table's rows): its transmit entry holds its delay, and the
  // echo row holds the 4 transmitters that fit.
  auto const delays = events[1].transmit.calculateDelays(acquisition.transducer());
  // delays[5] indexes from transmit apertureFirst 0, so it is element 5's delay, stored under
  // channel 3.
  EXPECT_EQ(transmit->at(1, 3, 0), static_cast<int>(delays[5] * events[1].receive.samplingFrequency));
  for (int t = 0; t < 4; ++t) EXPECT_GT(echo->at(1, 3, t), 0) << t;
}

TEST(PulseLocationTable, TimesThatAreNoSampleIndexGiveNoPulse) {
  FrameAcquisition acquisition = Testing::smallPlaneWaves(4, 1, 0.0);
  // A NaN sampling frequency makes every time a non-index, and 1e300 makes every product far
  // beyond the int32 range; each of these gives -1.
  acquisition.events()[0].receive.samplingFrequency = std::numeric_limits<double>::quiet_NaN();
  auto const transmit = PulseLocationTable::transmit(acquisition);
  ASSERT_TRUE(transmit);
  for (std::int32_t entry : transmit->entries()) EXPECT_EQ(entry, -1);
  acquisition.events()[0].receive.samplingFrequency = 1e300;
  auto const echo = PulseLocationTable::echo(acquisition, {0.0}, {{0.0, 5.0, 0.0}}, Eigen::Vector3d::Zero());
  ASSERT_TRUE(echo);
  for (std::int32_t entry : echo->entries()) EXPECT_EQ(entry, -1);
}

TEST(PulseLocationTable, AbsurdSizesAreRefusedBeforeAnythingIsAllocated) {
  // 512 beams x 128 channels x 128 transmitters x 66 scatterers: 2.2 GB.
  auto const problem = PulseLocationTable::sizeProblem(512, 128, 128 * 66);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("512 events x 128 channels x 8448 pulses per channel"), std::string::npos) << *problem;
  EXPECT_FALSE(PulseLocationTable::sizeProblem(32, 128, 128 * 66));
  // Products that overflow std::int64_t, and negative sizes, are refused as well.
  EXPECT_TRUE(PulseLocationTable::sizeProblem(std::int64_t{1} << 40, std::int64_t{1} << 40, std::int64_t{1} << 40));
  EXPECT_TRUE(PulseLocationTable::sizeProblem(-1, 4, 4));

  Log::Capture log(Log::Error);
  FrameAcquisition const acquisition = Testing::smallPlaneWaves(128, 1, 0.0);
  // The 98,304,000 entries are refused: echo returns an empty result and logs an error under the
  // simulated stream's name instead of allocating.
  std::vector<Eigen::Vector3d> const many(6000, Eigen::Vector3d(0.0, 5.0, 0.0));  // 128 x 128 x 6000 entries
  EXPECT_FALSE(PulseLocationTable::echo(acquisition, {0.0}, many, Eigen::Vector3d::Zero()));
  EXPECT_TRUE(log.contains(Log::Error, "The echo pulse-location table cannot be made", "SimulatedChannelDataStream"));
}

}  // namespace
}  // namespace Valdoran::US
