/*
 * Tests SimulatedChannelDataStream one step at a time on the test thread, with no worker. The
 * tests cover its defaults and stored form, how `configure` and `setAcquisitionSequence` refuse
 * sequences, which setters mark the waveforms for rebuild, and how phantoms place scatterers. They
 * also cover the per-frame components, start times and pulse tables, and the pacing of ticks.
 * Frame content is checked against columns the test builds itself from `waveform` and `addPulse`.
 * `getNextAcquisition` builds frames directly. The inspector reads internal state and runs single
 * worker steps with `tick`, which emit through signalStreamData.
 */
#include "streams/SimulatedChannelDataStream.h"

#include "streams/PulseLocationTable.h"
#include "tests/acquisition/FrameAcquisitionTestSupport.h"
#include "tests/host/stream/StreamTestSupport.h"
#include "tests/streams/SimulatedStreamTestSupport.h"

#include "acquisition/ChannelDataHelpers.h"
#include "host/core/Properties.h"
#include "host/image/TypedImage.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/gl/GlImage.h"
#include "host/imagemath/GpuEvaluator.h"
#include "host/stream/ImageStreamData.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"
#include "imagemath/ImageMath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Valdoran::US {
namespace {

using Testing::SimulatedStreamTest;
using Testing::smallPlaneWaves;
using Testing::sequenceOf;
using Inspector = SimulatedChannelDataStreamInspector;
using PhantomType = SimulatedChannelDataStream::PhantomType;

// Reads through the CPU memory representation as a double, so Short and Float frames are compared
// the same way.
double sampleOf(SharedImage const& image, int x, int y, int z) { return image.mem()->valueAsDouble(x, y, z); }

/// The waveform of the stream: amplitude x sin(2 pi f0 n / fs), in float as
/// the signal toolbox computes it.
std::vector<double> waveform(double fs, double f0, int samples, double amplitude) {
  // Computed in float, as the stream computes it, so the expected values match within 1e-4. With
  // fs 20 and f0 5, the phase advances by a quarter of a cycle per sample.
  std::vector<double> values;
  for (int n = 0; n < samples; ++n)
    values.push_back(static_cast<float>(amplitude) *
                     std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(f0) * static_cast<float>(n) /
                                  static_cast<float>(fs) +
                              4.712389f));
  return values;
}

/// Adds `pulse` into `column` from `start` on, within the column.
void addPulse(std::vector<double>& column, int start, std::vector<double> const& pulse) {
  // A negative start would place the pulse before sample 0; the whole pulse is dropped rather than
  // clipped.
  if (start < 0) return;
  // The pulse is cut off at the end of the column, and overlapping pulses add up, as the echoes of
  // several transmitters do.
  for (std::size_t n = 0; n < pulse.size() && start + n < column.size(); ++n) column[start + n] += pulse[n];
}

/// Expects column (channel, event) of `image` to hold `expected` within `tolerance`.
void expectColumn(SharedImage const& image, int channel, int event, std::vector<double> const& expected,
                  double tolerance) {
  // ASSERT_NEAR stops at the first sample that differs, so one bad column does not flood the
  // output.
  for (std::size_t y = 0; y < expected.size(); ++y)
    ASSERT_NEAR(sampleOf(image, channel, static_cast<int>(y), event), expected[y], tolerance)
        << "channel " << channel << ", sample " << y << ", event " << event;
}

// Construction, parameters and their stored form -----------------------------

TEST_F(SimulatedStreamTest, FreshStreamHasTheDefaultsAndWritesThemWithAnEmptySequence) {
  SimulatedChannelDataStream stream;
  EXPECT_EQ(stream.name(), "Simulated Channel Data Stream");
  EXPECT_EQ(stream.uuid(), "SimulatedChannelDataStream");
  EXPECT_EQ(stream.kind(), 6);
  EXPECT_EQ(stream.modality(), 4);
  EXPECT_TRUE(stream.supportsPausing());
  EXPECT_TRUE(stream.workerThreadRequiresOpenGl());
  EXPECT_FALSE(stream.worksWhilePaused());
  EXPECT_TRUE(stream.topDown());
  EXPECT_EQ(stream.size(), 0);
  EXPECT_EQ(stream.acquisitionSequence().numFrameAcquisitions(), 0);

  // The stored form holds nine plain values, followed by "sequence" and "channelDataLayout"
  // sub-blocks.
  Properties stored;
  stream.configuration(&stored);
  Properties expected;
  expected.setParam("useSIMUS", true);
  expected.setParam("cacheSIMUSechos", true);
  expected.setParam("pixelType", 5122);
  expected.setParam("targetFrameRate", 30.0);
  expected.setParam("echoAmplitude", 10.0);
  expected.setParam("transmitAmplitude", 50.0);
  expected.setParam("noiseAmplitude", 0.5);
  expected.setParam("phantomOrigin", Eigen::Vector3d(0.0, 10.0, 0.0));
  expected.setParam("phantomType", 0);
  // paramNames is compared as an ordered list, so the order in which configuration writes the
  // values is part of the contract.
  EXPECT_EQ(stored.paramNames(), expected.paramNames()) << "the nine values, in this order";
  for (auto const& key : expected.paramNames()) EXPECT_EQ(stored.paramText(key), expected.paramText(key)) << key;
  ASSERT_TRUE(stored.subProperties("sequence"));
  ASSERT_TRUE(stored.subProperties("channelDataLayout"));
  // The default layout stores its axis semantics as 0, 1, 2.
  EXPECT_EQ(stored.subProperties("channelDataLayout")->paramText("axisSemantics"),
            std::optional<std::string>(PropertyValue<std::vector<int>>::toText({0, 1, 2})));

  EXPECT_EQ(stream.targetFrameRate(), 30.0);
  EXPECT_EQ(stream.phantomOrigin(), Eigen::Vector3d(0.0, 10.0, 0.0));
  EXPECT_EQ(stream.interEventPhantomMotion(), Eigen::Vector3d::Zero());
  EXPECT_EQ(stream.phantomType(), PhantomType::Point);
  EXPECT_EQ(stream.echoAmplitude(), 10.0);
  EXPECT_EQ(stream.transmitAmplitude(), 50.0);
  EXPECT_EQ(stream.noiseAmplitude(), 0.5);
  EXPECT_TRUE(stream.useSIMUS());
  EXPECT_TRUE(stream.cacheSIMUSechos());
  EXPECT_EQ(stream.pixelType(), PixelType::Short);
  // The Point phantom places a single scatterer at the phantom origin.
  Inspector inspector(stream);
  ASSERT_EQ(inspector.scatterers().size(), 1u);
  EXPECT_EQ(inspector.scatterers()[0], Eigen::Vector3d(0.0, 10.0, 0.0));
}

TEST_F(SimulatedStreamTest, ConfigureReadsWhatConfigurationWrites) {
  FrameAcquisition const acquisition = smallPlaneWaves();
  Properties given;
  given.setParam("useSIMUS", false);
  given.setParam("cacheSIMUSechos", false);
  given.setParam("pixelType", 5126);
  given.setParam("targetFrameRate", 12.5);
  given.setParam("echoAmplitude", 3.0);
  given.setParam("transmitAmplitude", 0.0);
  given.setParam("noiseAmplitude", 0.25);
  given.setParam("phantomOrigin", Eigen::Vector3d(1.0, 7.0, 0.0));
  // Type 1 is the 5 mm grid, hence 66 scatterers below. Pixel type 5126 comes back as
  // PixelType::Float.
  given.setParam("phantomType", 1);
  sequenceOf(acquisition).configuration(given.addSubProperties("sequence"));
  ChannelDataLayout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels, ChannelDataLayout::SlowTime)
      .configuration(given.addSubProperties("channelDataLayout"));

  SimulatedChannelDataStream stream;
  // Set before `configure` to show that the stored form neither carries nor resets the inter-event
  // motion.
  stream.setInterEventPhantomMotion(Eigen::Vector3d(2.0, 0.0, 0.0));
  Log::Capture log(Log::Warning);
  stream.configure(&given);
  EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries()[0].message : "");
  EXPECT_FALSE(stream.useSIMUS());
  EXPECT_FALSE(stream.cacheSIMUSechos());
  EXPECT_EQ(stream.pixelType(), PixelType::Float);
  EXPECT_EQ(stream.targetFrameRate(), 12.5);
  EXPECT_EQ(stream.phantomType(), PhantomType::Grid5mm);
  EXPECT_EQ(stream.interEventPhantomMotion(), Eigen::Vector3d(2.0, 0.0, 0.0)) << "not part of the stored form";
  EXPECT_EQ(stream.size(), 1);
  EXPECT_EQ(stream.acquisitionSequence(), sequenceOf(acquisition));
  EXPECT_EQ(Inspector(stream).scatterers().size(), 66u);

  Properties written;
  stream.configuration(&written);
  // Every value given is written back with the same text, so a stored form survives a round trip
  // unchanged.
  for (auto const& key : given.paramNames()) EXPECT_EQ(written.paramText(key), given.paramText(key)) << key;
  AcquisitionSequence reread;
  reread.configure(written.subProperties("sequence"));
  EXPECT_EQ(reread, sequenceOf(acquisition));
  ChannelDataLayout layout;
  layout.configure(written.subProperties("channelDataLayout"));
  EXPECT_EQ(layout.axisSemantics(0), ChannelDataLayout::FastTime);

  // Absent keys keep their values; null does nothing.
  Properties partial;
  partial.setParam("echoAmplitude", 7.0);
  stream.configure(&partial);
  stream.configure(nullptr);
  EXPECT_EQ(stream.echoAmplitude(), 7.0);
  EXPECT_EQ(stream.noiseAmplitude(), 0.25);
  EXPECT_EQ(stream.size(), 1);
}

/// A stored sequence the stream cannot take (on a transducer of 0.1 um
/// pitch, as the previous version could store, with a malformed region list,
/// which once threw out of `configure`, or with a region list of another
/// length than the events, which the stream once took and then failed on)
/// leaves the stream with its sequence and frames, and its stored form writes
/// that sequence back instead of the refused one. The other values are read
/// all the same.
TEST_F(SimulatedStreamTest, AStoredSequenceWithARefusedFrameLeavesTheStreamsSequenceAndFrames) {
  // Each case spoils every frame block of a one-frame sequence with `events` events. `reason` is
  // the part of the single expected warning that names why it was refused.
  struct Case {
    char const* name;
    int events;
    std::function<void(Properties&)> spoil;
    char const* reason;
  };
  auto firstRegion = [](char const* points) {
    return [=](Properties& frame) {
      frame.subProperties("beamformingRois")->subPropertiesList("rois")[0]->setParam("points", points);
    };
  };
  auto regions = [](std::size_t kept) {
    return [=](Properties& frame) { Valdoran::Test::keepStoredRegions(frame, kept); };
  };
  // Both malformed point lists are refused with the same text.
  char const* const notVectors =
      "The \"beamformingRois\" block was refused: Beamforming region 0 of 4: \"points\" is missing or not a list of "
      "2-D vectors";
  Case const cases[] = {
      {"pitch of 0.1 um", 4, [](Properties& frame) { frame.subProperties("transducer")->setParam("pitch", 1e-4); },
       "The \"transducer\" block was refused: Pitch 0.0001 mm is invalid: it must be a finite number in [0.001, 100] "
       "mm."},
      {"region of an odd count of coordinates", 4, firstRegion("1 2 3"), notVectors},
      {"region of words", 4, firstRegion("x y z w"), notVectors},
      {"one region for two events", 2, regions(1),
       "The \"beamformingRois\" block was refused: Beamforming regions: 1 for 2 events; a frame needs one region per "
       "event"},
      {"an empty region block for two events", 2, regions(0),
       "The \"beamformingRois\" block was refused: Beamforming regions: 0 for 2 events; a frame needs one region per "
       "event"},
      {"two regions for three events", 3, regions(2),
       "The \"beamformingRois\" block was refused: Beamforming regions: 2 for 3 events; a frame needs one region per "
       "event"},
  };
  // `held` has two frame acquisitions. The refused form always has one, so the warning reads
  // "frame acquisition 0 of 1".
  AcquisitionSequence const held({smallPlaneWaves(16, 2), smallPlaneWaves(16, 3, 0.3)});
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = makeStream(held);
    Inspector inspector(*stream);

    Properties given;
    given.setParam("echoAmplitude", 3.0);
    Properties* sequence = given.addSubProperties("sequence");
    sequenceOf(smallPlaneWaves(16, c.events)).configuration(sequence);
    for (auto* frame : sequence->subPropertiesList("frameAcquisitions")) c.spoil(*frame);
    ChannelDataLayout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels, ChannelDataLayout::SlowTime)
        .configuration(given.addSubProperties("channelDataLayout"));

    Log::Capture log(Log::Warning);
    // The refusal has to come as a warning, not an exception; the echo amplitude in the same form
    // is still applied.
    EXPECT_NO_THROW(stream->configure(&given));
    EXPECT_EQ(stream->acquisitionSequence(), held);
    EXPECT_EQ(stream->size(), 2);
    EXPECT_EQ(stream->echoAmplitude(), 3.0);
    auto const& lists = inspector.frameComponents();
    ASSERT_EQ(lists.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      auto const& list = lists[static_cast<std::size_t>(i)];
      ASSERT_TRUE(list.get<FrameAcquisition>());
      EXPECT_EQ(*list.get<FrameAcquisition>(), held.effectiveFrameAcquisition(i));
      // The given layout is transposed, so the held frames are rebuilt with a layout component
      // even though the sequence is refused.
      EXPECT_TRUE(list.get<ChannelDataLayout>()) << "frame " << i << " is rebuilt for the layout read";
    }

    Properties written;
    stream->configuration(&written);
    AcquisitionSequence reread;
    reread.configure(written.subProperties("sequence"));
    // The stored form writes back `held`, not the refused sequence, so saving and reloading cannot
    // bring the refused one in.
    EXPECT_EQ(reread, held);

    auto const entries = log.entries();
    EXPECT_EQ(entries.size(), 1u) << (entries.empty() ? "" : entries.back().message);
    if (entries.empty()) continue;
    EXPECT_EQ(entries[0].level, Log::Warning);
    EXPECT_EQ(entries[0].category, "AcquisitionSequence");
    EXPECT_EQ(entries[0].message, std::string("AcquisitionSequence configuration refused: frame acquisition 0 of 1: ") +
                                      c.reason + "; the sequence is left as it was");
  }
}

/// A sequence whose regions were changed through its accessors out of step
/// with its events fails its check when the stream is given it: the stream
/// keeps its sequence and frames and writes that sequence back (it once took
/// the sequence and then failed to build its frames).
TEST_F(SimulatedStreamTest, ASequenceWhoseRegionsNoLongerFitItsEventsIsNotTaken) {
  AcquisitionSequence const held({smallPlaneWaves(16, 2)});
  auto stream = makeStream(held);
  Inspector inspector(*stream);
  AcquisitionSequence changed = sequenceOf(smallPlaneWaves(16, 3));
  BeamformingRois one;
  // Shrinks the region list of a three-event frame to a single region through the accessors, which
  // bypass the sequence's own checks.
  one.add(changed.frameAcquisitions()[0].rois()->roi(0));
  *changed.frameAcquisitions()[0].rois() = one;

  // `setAcquisitionSequence` must throw std::invalid_argument. If it returns normally, the
  // sequence was taken and the test fails.
  try {
    stream->setAcquisitionSequence(changed);
    ADD_FAILURE() << "the sequence was taken";
  } catch (std::invalid_argument const& e) {
    EXPECT_STREQ(e.what(),
                 "AcquisitionSequence: FrameAcquisition 0: Beamforming regions: 1 for 3 events; a frame needs one "
                 "region per event.");
  }
  EXPECT_EQ(stream->acquisitionSequence(), held);
  ASSERT_EQ(inspector.frameComponents().size(), 1u);
  ASSERT_TRUE(inspector.frameComponents()[0].get<FrameAcquisition>());
  EXPECT_EQ(*inspector.frameComponents()[0].get<FrameAcquisition>(), held.effectiveFrameAcquisition(0));
  Properties written;
  stream->configuration(&written);
  AcquisitionSequence reread;
  reread.configure(written.subProperties("sequence"));
  EXPECT_EQ(reread, held);
  // Frames are still produced from the held sequence after the refusal.
  EXPECT_EQ(stream->getNextAcquisition().size(), 1u);
}

TEST_F(SimulatedStreamTest, ScenesSettersMarkTheWaveformsForRebuildAmplitudeSettersDoNot) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves()));
  Inspector inspector(*stream);
  struct Case {
    char const* setter;
    std::function<void()> call;
    bool marks;
  };
  // Cases run in order on one stream, with dirty cleared before each call, so each call is
  // observed on its own. The values checked after the loop are the ones these calls left behind.
  std::vector<Case> const cases = {
      {"setTargetFrameRate", [&] { stream->setTargetFrameRate(20.0); }, false},
      {"setEchoAmplitude", [&] { stream->setEchoAmplitude(4.0); }, false},
      {"setNoiseAmplitude", [&] { stream->setNoiseAmplitude(0.1); }, false},
      {"setCacheSIMUSechos", [&] { stream->setCacheSIMUSechos(false); }, false},
      {"setTransmitAmplitude", [&] { stream->setTransmitAmplitude(20.0); }, true},
      {"setPixelType", [&] { stream->setPixelType(PixelType::Short); }, true},
      {"setPhantomOrigin", [&] { stream->setPhantomOrigin({0.0, 5.0, 0.0}); }, true},
      {"setInterEventPhantomMotion", [&] { stream->setInterEventPhantomMotion({1.0, 0.0, 0.0}); }, true},
      {"setPhantomType", [&] { stream->setPhantomType(PhantomType::Grid5mm); }, true},
      {"setChannelDataLayout", [&] { stream->setChannelDataLayout(ChannelDataLayout()); }, true},
      {"setUseSIMUS", [&] { stream->setUseSIMUS(false); }, true},
      {"setAcquisitionSequence", [&] { stream->setAcquisitionSequence(sequenceOf(smallPlaneWaves())); }, true},
  };
  for (auto const& c : cases) {
    inspector.setDirty(false);
    c.call();
    EXPECT_EQ(inspector.dirty(), c.marks) << c.setter;
  }
  EXPECT_EQ(stream->targetFrameRate(), 20.0);
  EXPECT_EQ(stream->echoAmplitude(), 4.0);
  EXPECT_EQ(stream->noiseAmplitude(), 0.1);
  EXPECT_FALSE(stream->cacheSIMUSechos());
  EXPECT_EQ(stream->transmitAmplitude(), 20.0);
  EXPECT_EQ(stream->phantomOrigin(), Eigen::Vector3d(0.0, 5.0, 0.0));
}

TEST_F(SimulatedStreamTest, PhantomsPlaceTheirScatterersFromTheOrigin) {
  SimulatedChannelDataStream stream;
  Inspector inspector(stream);
  stream.setPhantomOrigin({1.0, 4.0, 0.0});
  ASSERT_EQ(inspector.scatterers().size(), 1u);
  EXPECT_EQ(inspector.scatterers()[0], Eigen::Vector3d(1.0, 4.0, 0.0));

  stream.setPhantomOrigin({0.0, 10.0, 0.0});
  stream.setPhantomType(PhantomType::Grid5mm);
  auto const& grid = inspector.scatterers();
  // An 11 by 6 grid: x from origin.x - 25 to +25 in 5 mm steps, y from origin.y to +25 in 5 mm
  // steps, with depth changing fastest. For example, i = 7 gives x = -25 + 5 * 1 = -20 and y = 10
  // + 5 * 1 = 15.
  ASSERT_EQ(grid.size(), 66u);
  EXPECT_EQ(grid.front(), Eigen::Vector3d(-25.0, 10.0, 0.0));
  EXPECT_EQ(grid[1], Eigen::Vector3d(-25.0, 15.0, 0.0)) << "depth changes fastest";
  EXPECT_EQ(grid[6], Eigen::Vector3d(-20.0, 10.0, 0.0));
  EXPECT_EQ(grid.back(), Eigen::Vector3d(25.0, 35.0, 0.0));
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_EQ(grid[i].x(), -25.0 + 5.0 * static_cast<double>(i / 6)) << i;
    EXPECT_EQ(grid[i].y(), 10.0 + 5.0 * static_cast<double>(i % 6)) << i;
  }

  // A type value with no known phantom gives no scatterers, and the value is kept as given.
  stream.setPhantomType(static_cast<PhantomType>(7));
  EXPECT_TRUE(inspector.scatterers().empty());
  EXPECT_EQ(stream.phantomType(), static_cast<PhantomType>(7));
}

// Acquisition set-up -------------------------------------------------------------

TEST_F(SimulatedStreamTest, SequencesWithoutFramesOrEventsAreRefusedAndInconsistentEventsWarn) {
  FrameAcquisition const good = smallPlaneWaves();
  auto stream = makeStream(sequenceOf(good));
  Inspector inspector(*stream);
  Log::Capture log(Log::Warning);

  // An empty sequence is rejected with an error logged under the stream's category.
  stream->setAcquisitionSequence(AcquisitionSequence());
  EXPECT_TRUE(log.contains(Log::Error, "AcquisitionSequence must contain at least one FrameAcquisition",
                           "SimulatedChannelDataStream"));

  // Frame 1 has no events; the order covers frame 0 only.
  FrameAcquisition empty(good.transducer(), std::vector<PulseEchoEvent>{});
  // Frame 1 has no events. It is dropped with an error, leaving a stream of size 1 with one
  // component list.
  AcquisitionSequence withEmpty({good, empty}, {{0, 0}, {0, 1}}, {std::nullopt, std::nullopt});
  stream->setAcquisitionSequence(withEmpty);
  EXPECT_TRUE(log.contains(Log::Error, "FrameAcquisition 1 has no events"));
  EXPECT_EQ(stream->size(), 1);
  EXPECT_EQ(inspector.frameComponents().size(), 1u);

  // Events that differ in their receive start time agree; an end time differs once.
  FrameAcquisition uneven = good;
  uneven.events()[1].receive.startTime += 1e-6;
  log.clear();
  stream->setAcquisitionSequence(sequenceOf(uneven));
  EXPECT_EQ(log.count(), 0u);
  uneven.events()[1].receive.endTime += 1e-6;
  stream->setAcquisitionSequence(sequenceOf(uneven));
  auto const entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Warning);
  EXPECT_EQ(entries[0].message, "FrameAcquisition has inconsistencies among the events");
  EXPECT_EQ(stream->acquisitionSequence().frameAcquisitions()[0], uneven) << "used all the same";
}

TEST_F(SimulatedStreamTest, EveryFrameCarriesItsAcquisitionGeometryAndMetadata) {
  FrameAcquisition const first = smallPlaneWaves(16, 2);
  FrameAcquisition const second = smallPlaneWaves(16, 3, 0.3);
  // Events interleave: frame 0 event 0, frame 1 events 0 to 2, frame 0 event 1.
  AcquisitionSequence const sequence({first, second}, {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 1}},
                                     std::vector<std::optional<double>>(5, std::nullopt));
  auto stream = makeStream(sequence);
  auto const& lists = Inspector(*stream).frameComponents();
  ASSERT_EQ(lists.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto const& list = lists[static_cast<std::size_t>(i)];
    ASSERT_EQ(list.size(), 3u);
    ASSERT_TRUE(list.get<FrameAcquisition>());
    EXPECT_EQ(*list.get<FrameAcquisition>(), sequence.effectiveFrameAcquisition(i));
    EXPECT_TRUE(list.get<FrameGeometryMetadata>());
    EXPECT_TRUE(list.get<UltrasoundMetadata>());
    EXPECT_FALSE(list.get<ChannelDataLayout>()) << "the default layout needs no component";
  }
}

TEST_F(SimulatedStreamTest, StartTimesAddTheDelaysOfTheWholeExecutionOrder) {
  FrameAcquisition const a = smallPlaneWaves(16, 2);
  FrameAcquisition const b = smallPlaneWaves(16, 1);
  // Each event's start time is the sum of the delays of all entries before it in the execution
  // order, whichever frame they belong to. Frame 0 event 1 follows 1e-4 and 2e-4; frame 1 event 0
  // follows only 1e-4. The last delay precedes nothing and so adds nothing.
  AcquisitionSequence const sequence({a, b}, {{0, 0}, {1, 0}, {0, 1}}, {1e-4, 2e-4, std::nullopt});
  auto stream = makeStream(sequence);
  Inspector inspector(*stream);
  EXPECT_EQ(inspector.startTimes(0), (std::vector<double>{0.0, 1e-4 + 2e-4}));
  EXPECT_EQ(inspector.startTimes(1), (std::vector<double>{1e-4}));
}

TEST_F(SimulatedStreamTest, TablesAreUploadedForEveryFrameAcquisition) {
  FrameAcquisition const acquisition = smallPlaneWaves(16, 2);
  auto stream = makeStream(sequenceOf(acquisition));
  stream->setPhantomType(PhantomType::Grid5mm);
  // A large motion moves the scatterers between events, so the echo table has to account for the
  // per-event positions to match PulseLocationTable::echo.
  stream->setInterEventPhantomMotion({2000.0, 0.0, 0.0});
  Inspector inspector(*stream);
  stream->getNextAcquisition();

  auto const transmit = PulseLocationTable::transmit(acquisition);
  auto const echo = PulseLocationTable::echo(acquisition, inspector.startTimes(0), inspector.scatterers(),
                                             stream->interEventPhantomMotion());
  ASSERT_TRUE(inspector.transmitTable(0));
  ASSERT_TRUE(inspector.echoTable(0));
  EXPECT_EQ(inspector.transmitTable(0)->usage(), static_cast<GLenum>(GL_STATIC_DRAW));
  EXPECT_EQ(Testing::entriesOf(*inspector.transmitTable(0)), transmit->entries());
  EXPECT_EQ(Testing::entriesOf(*inspector.echoTable(0)), echo->entries());
  // One frame acquisition, with 16 transmitting elements times 66 grid scatterers pulses per
  // channel.
  EXPECT_EQ(inspector.echoPulsesPerChannel(), (std::vector<int>{16 * 66}));
  // Waveforms of fs / f0 x cycles = 20 / 5 x 2 = 8 samples.
  EXPECT_EQ(inspector.transmitPulse(0)->descriptor().width(), 8);
  EXPECT_EQ(inspector.echoPulse(0)->descriptor().width(), 8);

  // No scatterers: an empty echo table and no pulses per channel.
  stream->setPhantomType(static_cast<PhantomType>(2));
  stream->getNextAcquisition();
  ASSERT_TRUE(inspector.echoTable(0));
  EXPECT_EQ(inspector.echoTable(0)->size(), 0u);
  EXPECT_EQ(inspector.echoPulsesPerChannel(), (std::vector<int>{0}));

  // Amplitudes of 0 and SIMUS echoes leave the entries empty.
  stream->setTransmitAmplitude(0.0);
  stream->setEchoAmplitude(0.0);
  stream->setPhantomType(PhantomType::Point);
  stream->getNextAcquisition();
  EXPECT_FALSE(inspector.transmitTable(0));
  EXPECT_FALSE(inspector.echoTable(0));
}

TEST_F(SimulatedStreamTest, InvalidFrequenciesLeaveBothWaveformsOutWithTheSameError) {
  // Zero, a vanishingly small and a NaN sampling frequency are all rejected. The huge end time
  // ensures that no waveform could be built from such a frame.
  for (double fs : {0.0, 1e-20, std::numeric_limits<double>::quiet_NaN()}) {
    FrameAcquisition acquisition = smallPlaneWaves(8, 1);
    acquisition.events()[0].receive.samplingFrequency = fs;
    acquisition.events()[0].receive.endTime = 1e300;  // whatever the frame, no waveform
    auto stream = makeStream(sequenceOf(acquisition));
    Log::Capture log(Log::Error);
    stream->getNextAcquisition();
    Inspector inspector(*stream);
    EXPECT_FALSE(inspector.transmitTable(0));
    EXPECT_FALSE(inspector.echoTable(0));
    EXPECT_FALSE(inspector.echoPulse(0));
    int invalid = 0;
    for (auto const& entry : log.entries())
      invalid += entry.message.rfind("Invalid frequency configuration: receiveSamplingFrequency ", 0) == 0;
    // Exactly two errors are expected, one for the transmit waveform and one for the echo
    // waveform, both with the same prefix.
    EXPECT_EQ(invalid, 2) << "transmit and echo waveforms, fs " << fs;
  }
}

// Frame synthesis ------------------------------------------------------------------

TEST_F(SimulatedStreamTest, TransmitPulsesStartAtTheSamplesTheDelaysGive) {
  FrameAcquisition const acquisition = smallPlaneWaves(8, 2, 0.3);
  for (PixelType type : {PixelType::Float, PixelType::Short}) {
    // Noise is 0, so each frame holds only the transmit pulses and can be compared sample by
    // sample.
    auto stream = makeStream(sequenceOf(acquisition), 0.0, type);
    stream->setEchoAmplitude(0.0);
    auto frames = stream->getNextAcquisition();
    ASSERT_EQ(frames.size(), 1u);
    SharedImage const& frame = *frames[0].first;
    auto const& first = acquisition.events()[0];
    double const fs = first.receive.samplingFrequency;
    // The frame height is endTime * fs truncated, since every record here starts at time zero.
    int const samples = static_cast<int>(first.receive.endTime * fs);
    ASSERT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(8, samples, 2));
    EXPECT_EQ(frame.descriptor().pixelType(), type);
    EXPECT_EQ(frame.modality(), 4);
    // The default transmit amplitude is 50, with a pulse of 8 samples.
    auto const pulse = waveform(fs, first.transmit.pulseFrequency, 8, 50.0);
    for (int k = 0; k < 2; ++k) {
      auto const& event = acquisition.events()[static_cast<std::size_t>(k)];
      auto const delays = event.transmit.calculateDelays(acquisition.transducer());
      for (std::size_t j = 0; j < event.receive.elementToChannelMapping.size(); ++j) {
        std::vector<double> column(static_cast<std::size_t>(samples), 0.0);
        // Each element's pulse starts at its transmit delay times fs, truncated to a whole sample.
        addPulse(column, static_cast<int>(delays[j] * event.receive.samplingFrequency), pulse);
        // Short frames hold rounded values and are compared exactly; Float frames are compared
        // within 1e-4.
        if (type == PixelType::Short)
          for (double& v : column) v = std::round(v);
        expectColumn(frame, event.receive.elementToChannelMapping[j], k, column, type == PixelType::Float ? 1e-4 : 0.0);
      }
    }
  }
}

// A frame reaches from time zero to the end time, as long as no record starts
// before time zero; then it holds the whole of the earliest record, the
// whole sampling periods from its start to the end time, which readers of
// the frame such as the beamformer take in full.
TEST_F(SimulatedStreamTest, FramesHoldTheWholeRecordOfAnEventThatStartsBeforeTimeZero) {
  struct Case {
    char const* name;
    double firstStart;
    double secondStart;
  };
  for (Case const& c : {Case{"from time zero", 0.0, 0.0}, Case{"after time zero", 2e-6, 2e-6},
                        Case{"one after time zero", 0.0, 5e-6}, Case{"before time zero", -2e-6, -2e-6},
                        Case{"the second before time zero", 0.0, -2e-6},
                        Case{"both before time zero, the first earlier", -3e-6, -1e-6}}) {
    FrameAcquisition acquisition = smallPlaneWaves(8, 2);
    acquisition.events()[0].receive.startTime = c.firstStart;
    acquisition.events()[1].receive.startTime = c.secondStart;
    double const end = acquisition.events()[0].receive.endTime;
    double const fs = acquisition.events()[0].receive.samplingFrequency;
    double const earliest = std::min(c.firstStart, c.secondStart);
    // When a record starts before zero, the frame spans from the earliest start to the end time.
    // For example, a start of -2e-6 gives floor((end + 2e-6) * fs) samples instead of end * fs.
    int const expected = earliest < 0.0 ? static_cast<int>(std::floor((end - earliest) * fs))
                                        : static_cast<int>(end * fs);
    auto stream = makeStream(sequenceOf(acquisition));
    auto frames = stream->getNextAcquisition();
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].first->descriptor().dimensions(), Eigen::Vector3i(8, expected, 2)) << c.name;
  }
}

// An event whose record starts at a time that is not a number places no
// pulse anywhere: its frame is left out, with the event named, once.
TEST_F(SimulatedStreamTest, StartTimesThatAreNotFiniteNumbersLeaveTheFrameOutNamingTheEvent) {
  struct Case {
    double start;
    char const* text;
  };
  for (Case const& c : {Case{std::numeric_limits<double>::quiet_NaN(), "nan"},
                        Case{std::numeric_limits<double>::infinity(), "inf"},
                        Case{-std::numeric_limits<double>::infinity(), "-inf"}}) {
    FrameAcquisition const good = smallPlaneWaves(8, 2);
    FrameAcquisition bad = good;
    bad.events()[1].receive.startTime = c.start;
    // Four execution entries cover two frames of two events each; only frame 1 has the non-finite
    // start.
    auto stream = makeStream(AcquisitionSequence({good, bad}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
                                                 std::vector<std::optional<double>>(4, std::nullopt)),
                             0.5);
    Inspector inspector(*stream);
    std::vector<std::shared_ptr<ImageStreamData const>> items;
    auto connection = stream->signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
      items.push_back(std::dynamic_pointer_cast<ImageStreamData const>(item));
    });
    Log::Capture log(Log::Error);
    // Two ticks rebuild twice, yet only one error may be logged, and each item carries only frame
    // 0.
    inspector.tick();
    inspector.tick();
    ASSERT_EQ(items.size(), 2u) << c.text;
    for (auto const& item : items) EXPECT_EQ(item->images()->size(), 1u) << "only the good frame, " << c.text;
    EXPECT_FALSE(inspector.frameImages()[1]) << c.text;
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 1u) << "reported once, not on every rebuild, " << c.text;
    EXPECT_EQ(entries[0].message, std::string("No frame for FrameAcquisition 1: event 1 has a receive start time that "
                                              "is not a finite number (") +
                                      c.text + ")");
  }
}

TEST_F(SimulatedStreamTest, EchoesOfEveryTransmitterAddUpAtTheirRoundTripSamples) {
  FrameAcquisition const acquisition = smallPlaneWaves(8, 2, 0.3);
  auto stream = makeStream(sequenceOf(acquisition));
  stream->setTransmitAmplitude(0.0);
  stream->setPhantomOrigin({0.4, 6.0, 0.0});
  auto frames = stream->getNextAcquisition();
  ASSERT_EQ(frames.size(), 1u);
  SharedImage const& frame = *frames[0].first;
  int const samples = frame.descriptor().height();
  auto const elements = acquisition.transducer().elementPositions();
  // The expected echo for each receiver is the sum over transmitters of a pulse at (|xe - p| / c +
  // delay + |xr - p| / c) * fs, truncated, with the default echo amplitude of 10.
  Eigen::Vector3d const p(0.4, 6.0, 0.0);
  for (int k = 0; k < 2; ++k) {
    auto const& event = acquisition.events()[static_cast<std::size_t>(k)];
    auto const delays = event.transmit.calculateDelays(acquisition.transducer());
    double const c = event.transmit.speedOfSound;
    double const fs = event.receive.samplingFrequency;
    auto const pulse = waveform(fs, event.transmit.pulseFrequency, 8, 10.0);
    for (std::size_t j = 0; j < event.receive.elementToChannelMapping.size(); ++j) {
      std::vector<double> column(static_cast<std::size_t>(samples), 0.0);
      Eigen::Vector3d const& xr = elements[static_cast<std::size_t>(event.receive.apertureFirst) + j];
      for (std::size_t t = 0; t < delays.size(); ++t) {
        Eigen::Vector3d const& xe = elements[static_cast<std::size_t>(event.transmit.apertureFirst) + t];
        addPulse(column, static_cast<int>((((xe - p).norm() / c + delays[t]) + (xr - p).norm() / c) * fs), pulse);
      }
      expectColumn(frame, event.receive.elementToChannelMapping[j], k, column, 1e-3);
    }
  }
  // The frame also holds the device copy that CUDA consumers read.
  auto const& own = *Inspector(*stream).frameImages()[0];
  // Besides the memory image compared above, the stream's own frame holds a CUDA device buffer
  // representation.
  EXPECT_TRUE(own.currentRepresentation<CUDA::DeviceBufferImage>());
}

TEST_F(SimulatedStreamTest, EveryPulseOfALongTableReachesTheFrame) {
  // 128 transmitters x 66 scatterers: 8448 pulses of 16 samples per channel,
  // more loop iterations than one invocation of the compute program may run.
  FrameParameters r = Testing::record(1, 40.0);
  r.pulseFrequency = 2e6;
  r.receiveSamplingFrequency = 1.6e7;
  r.maxTransmitAperture = 128;
  r.maxReceiveAperture = 128;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = 1;
  // 128 elements transmit and receive in one event. Pulses of 16 samples follow from a 2 MHz pulse
  // sampled at 16 MHz.
  FrameAcquisition const acquisition(Transducer::createLinear(128, 0.4), r);
  auto stream = makeStream(sequenceOf(acquisition));
  stream->setTransmitAmplitude(0.0);
  stream->setPhantomType(PhantomType::Grid5mm);
  auto frames = stream->getNextAcquisition();
  ASSERT_EQ(frames.size(), 1u);
  SharedImage const& frame = *frames[0].first;
  int const samples = frame.descriptor().height();
  auto const table = PulseLocationTable::echo(acquisition, {0.0}, Inspector(*stream).scatterers(), Eigen::Vector3d::Zero());
  ASSERT_TRUE(table);
  ASSERT_EQ(table->pulsesPerChannel(), 128 * 66);
  auto const& event = acquisition.events()[0];
  auto const pulse = waveform(event.receive.samplingFrequency, event.transmit.pulseFrequency, 16, 10.0);
  // Checks every ninth channel, 0 through 126, against the same table the stream builds. The
  // tolerance is 1e-2 because thousands of float pulses add up.
  for (int c = 0; c < 128; c += 9) {
    std::vector<double> column(static_cast<std::size_t>(samples), 0.0);
    for (int p = 0; p < table->pulsesPerChannel(); ++p) addPulse(column, table->at(0, c, p), pulse);
    expectColumn(frame, c, 0, column, 1e-2);
  }
}

TEST_F(SimulatedStreamTest, FramesFollowTheStreamsLayoutAndSayIt) {
  FrameAcquisition const acquisition = smallPlaneWaves(8, 2, 0.3);
  auto stream = makeStream(sequenceOf(acquisition));
  auto const plain = stream->getNextAcquisition();
  ChannelDataLayout const transposed(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                     ChannelDataLayout::SlowTime);
  stream->setChannelDataLayout(transposed);
  auto const frames = stream->getNextAcquisition();
  ASSERT_EQ(frames.size(), 1u);
  SharedImage const& a = *plain[0].first;
  SharedImage const& b = *frames[0].first;
  Eigen::Vector3i const d = a.descriptor().dimensions();
  // The transposed layout swaps the first two axes: sample (x, y, z) of the plain frame is sample
  // (y, x, z) of the new one. Rows are checked in steps of 7.
  ASSERT_EQ(b.descriptor().dimensions(), Eigen::Vector3i(d.y(), d.x(), d.z())) << "width Ns, height C";
  for (int z = 0; z < d.z(); ++z)
    for (int y = 0; y < d.y(); y += 7)
      for (int x = 0; x < d.x(); ++x) ASSERT_EQ(sampleOf(b, y, x, z), sampleOf(a, x, y, z));
  ASSERT_TRUE(frames[0].second.get<ChannelDataLayout>());
  EXPECT_EQ(*frames[0].second.get<ChannelDataLayout>(), transposed);
  // A new sequence keeps its lists in step with the frames' layout.
  stream->setAcquisitionSequence(sequenceOf(acquisition));
  auto const again = stream->getNextAcquisition();
  ASSERT_TRUE(again[0].second.get<ChannelDataLayout>());
  EXPECT_EQ(*again[0].second.get<ChannelDataLayout>(), transposed);
}

TEST_F(SimulatedStreamTest, NoiseSeedsAdvanceWithEveryRebuildAndQuietFramesStay) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 1)), 1.0);
  stream->setTransmitAmplitude(0.0);
  stream->setEchoAmplitude(0.0);
  Inspector inspector(*stream);
  // With only noise present, each rebuild increments the frame counter, and that counter is the
  // noise seed. Each frame must equal Gaussian noise (mean 0, deviation 1) generated on the CPU
  // with the same seed.
  for (int seed = 1; seed <= 3; ++seed) {
    auto frames = stream->getNextAcquisition();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(inspector.frameCounter(), seed);
    SharedImage const& frame = *frames[0].first;
    SharedImage expected(frame.descriptor());
    {
      ImageMath::internal::GpuEvaluator::CpuOnlyScope cpu;
      ImageMath::Array<SharedImage, void, false> out(expected);
      out = ImageMath::internal::DeviceStrategyWrapperTpl(
          ImageMath::makeNoise(expected, ImageMath::NoiseType::Gaussian, 0.0f, 1.0f, seed),
          ImageMath::DeviceStrategy::Limited);
    }
    ImageDescriptor const d = frame.descriptor();
    double energy = 0.0;
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        ASSERT_NEAR(sampleOf(frame, x, y, 0), sampleOf(expected, x, y, 0), 1e-4) << "seed " << seed;
        energy += std::pow(sampleOf(frame, x, y, 0), 2.0);
      }
    // The mean square over the first slice should be about 1, the variance of unit noise.
    EXPECT_NEAR(energy / (d.width() * d.height()), 1.0, 0.2) << "unit standard deviation";
  }

  // Without noise and without changes, the same frames again and again.
  stream->setNoiseAmplitude(0.0);
  // This setter marks a rebuild, so the first call builds (counter 4) and the second only copies,
  // leaving the counter at 4 and the samples identical.
  stream->setTransmitAmplitude(50.0);
  auto const first = stream->getNextAcquisition();
  auto const second = stream->getNextAcquisition();
  EXPECT_EQ(inspector.frameCounter(), 4);
  ImageDescriptor const d = first[0].first->descriptor();
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) ASSERT_EQ(sampleOf(*first[0].first, x, y, 0), sampleOf(*second[0].first, x, y, 0));
}

TEST_F(SimulatedStreamTest, FramesWithoutImageOrComponentListAreLeftOutOfTheItem) {
  FrameAcquisition const good = smallPlaneWaves(8, 1);
  FrameAcquisition silent = good;
  // An end time of 0 gives the frame no samples, so frame 1 gets no image.
  silent.events()[0].receive.endTime = 0.0;  // no samples: no image
  auto stream = makeStream(AcquisitionSequence({good, silent, good}, {{0, 0}, {1, 0}, {2, 0}},
                                               std::vector<std::optional<double>>(3, std::nullopt)));
  Inspector inspector(*stream);
  // The last frame loses its component list, as a stored sequence that is
  // held but refused leaves it.
  inspector.frameComponents().pop_back();

  std::vector<std::shared_ptr<ImageStreamData const>> items;
  auto connection = stream->signalStreamData.connect(
      [&](std::shared_ptr<StreamData const> item) { items.push_back(std::dynamic_pointer_cast<ImageStreamData const>(item)); });
  Log::Capture log(Log::Error);
  inspector.tick();
  inspector.tick();
  ASSERT_EQ(items.size(), 2u);
  for (auto const& item : items) {
    ASSERT_EQ(item->images()->size(), 1u);
    EXPECT_EQ(item->images()->modality(), 4);
    EXPECT_EQ(item->images()->kind(), Data::ImageSetKind2) << "channel data are volumes";
    EXPECT_TRUE(isChannelData(*item->images(), 0));
  }
  EXPECT_EQ(inspector.frameImages().size(), 3u);
  EXPECT_FALSE(inspector.frameImages()[1]);
  EXPECT_TRUE(inspector.frameImages()[2]);
  // Frame 1's missing image is logged once over both ticks; frame 2's missing list logs nothing.
  ASSERT_EQ(log.count(), 1u) << "reported once, not on every rebuild";
  EXPECT_NE(log.entries()[0].message.find("No frame for FrameAcquisition 1"), std::string::npos);
}

// Echoes from SIMUS -----------------------------------------------------------------

TEST_F(SimulatedStreamTest, WithoutSimulatorTheStreamFallsBackToSimpleEchoesWithTheReason) {
  SimulatedChannelDataStream stream;
  EXPECT_TRUE(stream.useSIMUS());
  Log::Capture log(Log::Debug);
  // The SIMUS simulation runs when a sequence is set. It fails here, so two warnings are logged
  // (the reason, then the fallback) and useSIMUS turns false.
  stream.setAcquisitionSequence(sequenceOf(smallPlaneWaves(8, 1)));
  EXPECT_FALSE(stream.useSIMUS());
  auto const entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, Log::Warning);
  EXPECT_EQ(entries[0].category, "SimulatedChannelDataStream");
  EXPECT_EQ(entries[0].message,
            "SIMUS simulation is not available: Python Interpreter was not found. Please specify one in the "
            "Application Settings.");
  EXPECT_EQ(entries[1].level, Log::Warning);
  EXPECT_EQ(entries[1].message, "SIMUS simulation failed, falling back to simple echos");
  // Asking again fails again, for the same reason.
  log.clear();
  stream.setUseSIMUS(true);
  EXPECT_FALSE(stream.useSIMUS());
  EXPECT_EQ(log.count(), 2u);
  auto frames = stream.getNextAcquisition();
  ASSERT_EQ(frames.size(), 1u);
  // The simple echoes of one point scatterer give 8 pulses per channel, one per transmitting
  // element.
  EXPECT_EQ(Inspector(stream).echoPulsesPerChannel(), (std::vector<int>{8}));
}

TEST_F(SimulatedStreamTest, SimulatedEchoesAreFittedToTheFrameOnceAndAddedAtTheEchoAmplitude) {
  FrameAcquisition const acquisition = smallPlaneWaves(8, 1);
  auto stream = makeStream(sequenceOf(acquisition));
  stream->setTransmitAmplitude(0.0);
  stream->setEchoAmplitude(2.0);
  Inspector inspector(*stream);
  int const samples = static_cast<int>(acquisition.events()[0].receive.endTime * acquisition.events()[0].receive.samplingFrequency);
  // +10 makes the injected echo longer than the frame, so it is cut to the frame's height. -10
  // makes it shorter, so the last ten rows of the frame are 0.
  for (int extra : {+10, -10}) {
    TypedImage<float> echo(ImageDescriptor(PixelType::Float, {8, samples + extra, 1}, 1));
    for (int y = 0; y < samples + extra; ++y)
      for (int x = 0; x < 8; ++x) echo.setValue(x, y, 0, 0, static_cast<float>(x + 0.5 * y));
    std::vector<std::unique_ptr<SharedImage>> echoes;
    echoes.push_back(std::make_unique<SharedImage>(std::move(echo)));
    inspector.setSimusEchoes(std::move(echoes));
    for (int tick = 0; tick < 2; ++tick) {
      auto frames = stream->getNextAcquisition();
      ASSERT_EQ(frames.size(), 1u);
      SharedImage const& frame = *frames[0].first;
      ASSERT_EQ(frame.descriptor().height(), samples);
      for (int y = 0; y < samples; y += 3)
        for (int x = 0; x < 8; ++x) {
          // The echo amplitude of 2 scales each value. For example, x = 3 and y = 6 give 2 * (3 +
          // 3) = 12.
          double const expected = y < samples + extra ? 2.0 * (x + 0.5 * y) : 0.0;
          ASSERT_NEAR(sampleOf(frame, x, y, 0), expected, 1e-3) << extra << ": " << x << ", " << y;
        }
      ASSERT_TRUE(inspector.simusEcho(0));
      // After the first build the stored echo already has the frame's height, so the second build
      // reuses it unchanged.
      EXPECT_EQ(inspector.simusEcho(0)->descriptor().height(), samples) << "the stored echoes keep the fitted size";
      stream->setNoiseAmplitude(0.0);  // rebuild again through `dirty`
      inspector.setDirty(true);
    }
  }
  // With SIMUS echoes expected but missing, the frame is left out.
  inspector.setSimusEchoes({});
  // With SIMUS on but no echoes held, getNextAcquisition returns no frames.
  EXPECT_TRUE(stream->getNextAcquisition().empty());
}

// Pacing ---------------------------------------------------------------------------------

TEST_F(SimulatedStreamTest, TicksStampDeviceTimeAndAskForTheNextAtTheFramePeriod) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 1)));
  Inspector inspector(*stream);
  std::vector<std::uint64_t> device;
  std::vector<std::uint64_t> arrival;
  auto connection = stream->signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
    device.push_back(item->timestampDevice());
    arrival.push_back(item->timestampArrival());
  });
  auto const wallBefore = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  for (int i = 0; i < 3; ++i) {
    auto const before = std::chrono::steady_clock::now();
    Stream::WorkResult const result = inspector.tick();
    auto const after = std::chrono::steady_clock::now();
    EXPECT_TRUE(result.produced);
    EXPECT_TRUE(result.callAgain);
    // At the default 30 Hz the next tick is due one period of 33,333,333 ns after the tick,
    // bounded by the clock readings on either side of it.
    EXPECT_GE(result.nextDue, before + std::chrono::nanoseconds(33'333'333));
    EXPECT_LE(result.nextDue, after + std::chrono::nanoseconds(33'333'333));
  }
  auto const wallAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // The device time steps by int(1000 / 30) = 33 ms.
  EXPECT_EQ(device, (std::vector<std::uint64_t>{0, 33, 66}));
  EXPECT_EQ(inspector.frameCounter(), 1) << "the first tick builds, quiet ones copy";
  ASSERT_EQ(arrival.size(), 3u);
  for (auto a : arrival) {
    EXPECT_GE(a, static_cast<std::uint64_t>(wallBefore));
    EXPECT_LE(a, static_cast<std::uint64_t>(wallAfter));
  }
}

TEST_F(SimulatedStreamTest, RatesThatAreNoUsableRatePaceAtTheFloorWithOneWarning) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 1)));
  Inspector inspector(*stream);
  for (double rate : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), 1e-300}) {
    stream->setTargetFrameRate(30.0);
    inspector.tick();
    // The stream is reset to 30 Hz and ticked before each bad rate, then set to the bad rate
    // before the capture starts. The one warning counted is therefore logged during the two ticks,
    // not repeated on the second.
    stream->setTargetFrameRate(rate);
    Log::Capture log(Log::Warning);
    for (int i = 0; i < 2; ++i) {
      double const device = inspector.deviceTimestamp();
      auto const before = std::chrono::steady_clock::now();
      Stream::WorkResult const result = inspector.tick();
      auto const after = std::chrono::steady_clock::now();
      // The floor rate gives a period of 100 s: device time steps by 100000 ms. The value 1e-300
      // is positive but is paced at the floor like the others.
      EXPECT_EQ(inspector.deviceTimestamp() - device, 100000.0) << rate;
      // The period of the floor rate after the tick, however long the tick took.
      EXPECT_GE(result.nextDue, before + std::chrono::seconds(100)) << rate;
      EXPECT_LE(result.nextDue, after + std::chrono::seconds(100)) << rate;
    }
    EXPECT_EQ(log.count(), 1u) << rate;
    EXPECT_TRUE(log.contains(Log::Warning, "is not a usable rate", "SimulatedChannelDataStream")) << rate;
  }
}

}  // namespace
}  // namespace Valdoran::US
