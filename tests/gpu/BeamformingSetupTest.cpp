/*
 * Tests how the GPU beamformer turns a frame acquisition into per-event records and device
 * uploads, and when it refuses events or frames. The EventInfo tests pin the 64-byte record
 * layout, check that a single transmitting element is timed as that element's spherical wave, and
 * check that other events' records do not depend on the transmit aperture. The BeamformingSetup
 * tests cover record order, the choice of focused mode and work mode, the element-to-channel map,
 * and refusing events that would index outside the uploads, each with an error logged under
 * "Beamforming". The BeamformingFrames fixture holds one beamformer of two 32-sample plane-wave
 * events and feeds it frames and outputs that do or do not match it.
 */
#include "BeamformingScene.h"

#include "gpu/BeamformingKernel.cuh"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/image/IntensityMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

// Keeps the plane-wave geometry from createPlaneWave and overwrites only the type, so tests of
// focused mode and work mode can vary the type alone.
PulseEchoEvent ofType(Transducer const& transducer, EventType type) {
  PulseEchoEvent event = withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, 0.0, 8, 16));
  event.transmit.eventType = type;
  return event;
}

/// `event` with a receive window of 32 whole sampling periods.
PulseEchoEvent recording32Samples(PulseEchoEvent event) {
  // The extra half period keeps the window off an exact multiple of the period, so float error in
  // the window length cannot change the count; the frame tests below expect this acquisition to
  // record 32 samples.
  event.receive.endTime = event.receive.startTime + 32.5 / event.receive.samplingFrequency;
  return event;
}

// Reads the record through raw byte offsets rather than member names, so any reordering or
// resizing of EventInfo fails here before the kernel reads shifted fields.
TEST(EventInfo, RecordHoldsTheEventsFieldsAsFloats) {
  static_assert(sizeof(EventInfo) == 64);
  static_assert(offsetof(EventInfo, timeZeroPoint) == 12 && offsetof(EventInfo, startTime) == 60);
  PulseEchoEvent event;
  event.transmit.speedOfSound = 1.54e6;
  event.transmit.eventType = EventType::DivergingWave;
  event.transmit.waveFiducial = {0.1, -10.0, 0.0};
  event.receive.apertureFirst = 3;
  event.receive.apertureLast = 9;
  event.receive.startTime = 2.5e-6;
  // A 16-element linear transducer with one event gives one record; front() is that event's.
  EventInfo const info = toEventInfos(FrameAcquisition(Transducer::createLinear(16, 0.3), {event})).front();
  unsigned char bytes[64];
  // Copying through a byte buffer reads each field at its offset without aliasing the struct
  // through another type.
  std::memcpy(bytes, &info, 64);
  float speed, start, fiducialX;
  std::int32_t type, last;
  std::memcpy(&speed, bytes + 0, 4);
  std::memcpy(&type, bytes + 8, 4);
  std::memcpy(&fiducialX, bytes + 24, 4);
  std::memcpy(&last, bytes + 52, 4);
  std::memcpy(&start, bytes + 60, 4);
  EXPECT_EQ(speed, 1.54e6f);
  // The event type is stored as its enumerator value as a 32-bit integer; DivergingWave gives 2.
  EXPECT_EQ(type, 2);
  EXPECT_EQ(fiducialX, 0.1f);
  EXPECT_EQ(last, 9);
  // Compared with the double narrowed to float, because 2.5e-6 has no exact float form.
  EXPECT_EQ(start, static_cast<float>(2.5e-6));
}

/// An event that transmits from one element sends that element's spherical
/// wave, its transmit delay after time zero, whatever its type: the kernel
/// places the echo from a point p at element k at delay + (|p - element| +
/// |p - element k|) / c after time zero, less the start time. Diverging
/// waves from sources 10 and 25 mm behind the element (received on it alone
/// or on 48 elements), and events of each type whose time-zero point lies
/// off their element, which gives it a delay.
TEST(EventInfo, RecordOfASingleTransmittingElementTimesThatElementsWave) {
  Transducer const linear = Transducer::createLinear(64, 0.3);
  Transducer const convex = Transducer::createConvex(64, 0.3, 40.0);
  // Midpoint of elements first..last, so the diverging source sits behind the middle of the
  // receive aperture.
  auto centre = [](Transducer const& t, int first, int last) {
    auto const p = t.elementPositions();
    return Eigen::Vector3d((p[first] + p[last]) / 2);
  };
  auto diverging = [&](Transducer const& t, int first, int receive, double distance) {
    Eigen::Vector3d const c = centre(t, first, first + receive - 1);
    // The source lies `distance` below the centre in y; one element transmits, `receive` elements
    // receive.
    return withTiming(PulseEchoEvent::createDivergingWave(t, c, c - Eigen::Vector3d(0, distance, 0), 1, receive));
  };
  // Moving the time-zero point off the transmitting element makes calculateDelays return a nonzero
  // delay for it.
  auto movedTimeZero = [](PulseEchoEvent e, Eigen::Vector3d const& by) {
    e.transmit.timeZeroPoint += by;
    return e;
  };
  Eigen::Vector3d const x20 = linear.elementPositions()[20];
  struct Case {
    char const* name;
    Transducer transducer;
    PulseEchoEvent event;
  };
  Case const cases[] = {
      {"source 10 mm behind, one receive element", linear, diverging(linear, 5, 1, 10.0)},
      {"source 25 mm behind, one receive element", convex, diverging(convex, 50, 1, 25.0)},
      {"source 10 mm behind, 48 receive elements", convex, diverging(convex, 3, 48, 10.0)},
      {"source 25 mm behind, 48 receive elements", linear, diverging(linear, 16, 48, 25.0)},
      {"diverging, time zero off the element", linear,
       movedTimeZero(withTiming(PulseEchoEvent::createDivergingWave(linear, x20, x20 + Eigen::Vector3d(2, -10, 0), 1, 16)),
                     {-3.0, 0.0, 0.0})},
      {"focused, time zero off the element", linear,
       movedTimeZero(withTiming(PulseEchoEvent::createFocused(linear, x20, x20 + Eigen::Vector3d(3, 20, 0), 1, 16)),
                     {0.5, 2.0, 0.0})},
      {"plane wave, time zero off the element", linear,
       movedTimeZero(withTiming(PulseEchoEvent::createPlaneWave(linear, x20, 0.2, 1, 16)), {0.0, 1.5, 0.0})},
  };
  // Each case builds its own acquisition, because the cases use both a linear and a convex
  // transducer.
  for (Case const& c : cases) {
    FrameAcquisition const acquisition(c.transducer, {c.event});
    Beamforming const beamformer(acquisition);
    ASSERT_TRUE(beamformer.isValid()) << c.name;
    // The record the kernel reads for this event.
    EventInfo const r = beamformer.eventRecords().front();
    auto const positions = c.transducer.elementPositions();
    auto const& tx = c.event.transmit;
    // The expected time uses one transmitting element's position, so each case must have a
    // one-element transmit aperture.
    ASSERT_EQ(tx.apertureFirst, tx.apertureLast) << c.name;
    Eigen::Vector3d const element = positions[static_cast<std::size_t>(tx.apertureFirst)];
    // The delay computed on the host in double precision is the reference for the kernel's float
    // result.
    double const delay = tx.calculateDelays(c.transducer).front();
    double const speed = tx.speedOfSound;
    auto const& rx = c.event.receive;
    // Checks the first, middle and last receive elements; with one receive element all three are
    // the same element.
    for (int k : {rx.apertureFirst, (rx.apertureFirst + rx.apertureLast) / 2, rx.apertureLast}) {
      Eigen::Vector3d const receiver = positions[static_cast<std::size_t>(k)];
      float3 const receiverAsFloat =
          make_float3(static_cast<float>(receiver.x()), static_cast<float>(receiver.y()), static_cast<float>(receiver.z()));
      // x in -8, -4, 0, 4, 8 and y in 5, 15, 25, 35: 20 points per receive element.
      for (double x = -8.0; x <= 8.0; x += 4.0)
        for (double y = 5.0; y <= 35.0; y += 10.0) {
          Eigen::Vector3d const p(x, y, 0.0);
          float3 const point = make_float3(static_cast<float>(x), static_cast<float>(y), 0.0f);
          // The kernel's own transit functions, called from host code on float inputs, less the
          // record's start time as the kernel does.
          float const kernel =
              (transmitTransitTime(point, r) + receiveTransitTime(point, receiverAsFloat, r)) - r.startTime;
          double const expected = delay + (p - element).norm() / speed + (p - receiver).norm() / speed - rx.startTime;
          EXPECT_NEAR(kernel, expected, 1e-10) << c.name << ", point " << p.transpose() << ", element " << k;
        }
    }
  }
}

/// Events of several transmitting elements, one element whose virtual
/// source lies on it (its wave is the source's), and one whose type defines
/// no wave keep the records of their fields: those of the same events
/// without a transmit aperture.
TEST(EventInfo, RecordsOfOtherEventsHoldTheirFields) {
  Transducer const linear = Transducer::createLinear(64, 0.3);
  Eigen::Vector3d const x20 = linear.elementPositions()[20];
  // Built with the source on the element, then given type 7, a type that defines no wave.
  PulseEchoEvent unknown = withTiming(PulseEchoEvent::createDivergingWave(linear, x20, x20, 1, 1));
  unknown.transmit.eventType = static_cast<EventType>(7);
  std::pair<char const*, PulseEchoEvent> const cases[] = {
      {"source on the element", withTiming(PulseEchoEvent::createDivergingWave(linear, x20, x20, 1, 1))},
      {"16 transmitting elements",
       withTiming(PulseEchoEvent::createDivergingWave(linear, x20, x20 - Eigen::Vector3d(0, 10, 0), 16, 48))},
      {"focused from 16 elements", withTiming(PulseEchoEvent::createFocused(linear, x20, x20 + Eigen::Vector3d(0, 20, 0), 16, 48))},
      {"plane wave from 16 elements", withTiming(PulseEchoEvent::createPlaneWave(linear, x20, 0.2, 16, 48))},
      {"an unknown type", unknown},
  };
  for (auto const& [name, event] : cases) {
    PulseEchoEvent withoutAperture = event;
    // apertureLast one below apertureFirst gives an empty transmit aperture for the comparison
    // record.
    withoutAperture.transmit.apertureLast = withoutAperture.transmit.apertureFirst - 1;
    std::vector<EventInfo> const records = toEventInfos(FrameAcquisition(linear, {event, withoutAperture}));
    // Compares every byte of the 64-byte record, so nothing in it may depend on the transmit
    // aperture for these events.
    EXPECT_EQ(std::memcmp(&records[0], &records[1], sizeof(EventInfo)), 0) << name;
    // Spot checks that the shared record still carries the event's own fields and not defaults.
    EXPECT_EQ(records[0].eventType, static_cast<std::int32_t>(event.transmit.eventType)) << name;
    EXPECT_EQ(records[0].startTime, static_cast<float>(event.receive.startTime)) << name;
    EXPECT_EQ(records[0].waveFiducial.y, static_cast<float>(event.transmit.waveFiducial.y())) << name;
  }
}

// Start times 0, 1e-6 and 2e-6 let each record be matched to its event by position.
TEST(BeamformingSetup, UploadsOneRecordPerEventInOrder) {
  Transducer const transducer = Transducer::createLinear(32, 0.3);
  std::vector<PulseEchoEvent> events;
  for (int i = 0; i < 3; ++i) {
    events.push_back(ofType(transducer, EventType::PlaneWave));
    events.back().receive.startTime = i * 1e-6;
  }
  Beamforming const beamformer(FrameAcquisition(transducer, events));
  ASSERT_TRUE(beamformer.isValid());
  std::vector<EventInfo> const records = beamformer.eventRecords();
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[static_cast<std::size_t>(i)].startTime, static_cast<float>(i * 1e-6));
  // Element count and pitch come from the transducer; event count from the acquisition.
  EXPECT_EQ(beamformer.elementCount(), 32);
  EXPECT_EQ(beamformer.eventCount(), 3);
  EXPECT_DOUBLE_EQ(beamformer.pitch(), 0.3);
}

// True for 128 focused events; false for one focused event, for a plane wave, and for focused,
// plane wave, focused: the first two events must both be focused.
TEST(BeamformingSetup, FocusedModeNeedsTwoFocusedEventsFirst) {
  Transducer const transducer = Transducer::createLinear(32, 0.3);
  auto modeOf = [&](std::vector<EventType> const& types) {
    std::vector<PulseEchoEvent> events;
    for (EventType type : types) events.push_back(ofType(transducer, type));
    return Beamforming(FrameAcquisition(transducer, events)).focusedMode();
  };
  EXPECT_TRUE(modeOf(std::vector<EventType>(128, EventType::Focused)));
  EXPECT_FALSE(modeOf({EventType::Focused}));
  EXPECT_FALSE(modeOf({EventType::PlaneWave}));
  EXPECT_FALSE(modeOf({EventType::Focused, EventType::PlaneWave, EventType::Focused}));

  Beamforming const focused(FrameAcquisition(transducer, {ofType(transducer, EventType::Focused), ofType(transducer, EventType::Focused)}));
  // In focused mode the work mode is PerScanline for either flag; otherwise true gives CoherentSum
  // and false PerEventSlice.
  EXPECT_EQ(focused.workmode(true), Workmode::PerScanline);
  EXPECT_EQ(focused.workmode(false), Workmode::PerScanline);
  Beamforming const single(FrameAcquisition(transducer, {ofType(transducer, EventType::Focused)}));
  EXPECT_EQ(single.workmode(true), Workmode::CoherentSum);
  EXPECT_EQ(single.workmode(false), Workmode::PerEventSlice);
}

// 128 elements, receive aperture 32..95, channels 0..63 in order for the first event and reversed
// for the second; e.g. element 40 maps to channel 8 in event 0 and to 95 - 40 = 55 in event 1.
TEST(BeamformingSetup, ElementToChannelMapCoversTheReceiveApertureOnly) {
  Transducer const transducer = Transducer::createLinear(128, 0.3);
  PulseEchoEvent event = ofType(transducer, EventType::PlaneWave);
  event.receive.apertureFirst = 32;
  event.receive.apertureLast = 95;
  event.receive.elementToChannelMapping.clear();
  for (int j = 0; j < 64; ++j) event.receive.elementToChannelMapping.push_back(j);
  PulseEchoEvent reversed = event;
  std::reverse(reversed.receive.elementToChannelMapping.begin(), reversed.receive.elementToChannelMapping.end());
  Beamforming const beamformer(FrameAcquisition(transducer, {event, reversed}));
  ASSERT_TRUE(beamformer.elementToChannelMap());
  auto const map = beamformer.elementToChannelMap()->toMem();
  // One row per event, one column per transducer element.
  ASSERT_EQ(map->descriptor().dimensions(), Eigen::Vector3i(128, 2, 1));
  for (int k = 0; k < 128; ++k) {
    bool const inside = k >= 32 && k <= 95;
    // Elements outside the receive aperture map to -1.
    EXPECT_EQ(map->valueAsDouble(k, 0, 0), inside ? k - 32 : -1) << k;
    EXPECT_EQ(map->valueAsDouble(k, 1, 0), inside ? 95 - k : -1) << k;
  }
}

// Each fault would make the kernel read past the channel map or element positions, so the setup
// must refuse the event.
TEST(BeamformingSetup, RefusesEventsThatWouldReadOutsideTheUploads) {
  Transducer const transducer = Transducer::createLinear(16, 0.3);
  struct Fault {
    char const* what;
    void (*apply)(PulseEchoEvent&);
  };
  Fault const faults[] = {
      {"the mapping has fewer entries than the aperture",
       [](PulseEchoEvent& e) { e.receive.elementToChannelMapping.pop_back(); }},
      {"the aperture reaches past the last element",
       [](PulseEchoEvent& e) {
         // 16 is one past the last of 16 elements; the extra mapping entry keeps the mapping as
         // long as the aperture, so only the range is at fault.
         e.receive.apertureLast = 16;
         e.receive.elementToChannelMapping.push_back(16);
       }},
      {"the aperture starts before the first element",
       [](PulseEchoEvent& e) {
         // Likewise one before element 0, with the mapping grown to match.
         e.receive.apertureFirst = -1;
         e.receive.elementToChannelMapping.push_back(0);
       }},
      {"a channel is negative", [](PulseEchoEvent& e) { e.receive.elementToChannelMapping[2] = -5; }},
      // The wave of one transmitting element starts where the element is.
      {"the one transmitting element lies past the last element",
       [](PulseEchoEvent& e) { e.transmit.apertureFirst = e.transmit.apertureLast = 16; }},
      {"the one transmitting element lies before the first element",
       [](PulseEchoEvent& e) { e.transmit.apertureFirst = e.transmit.apertureLast = -1; }},
  };
  for (auto const& fault : faults) {
    PulseEchoEvent event = ofType(transducer, EventType::PlaneWave);
    fault.apply(event);
    // Captures errors only for the lifetime of this iteration.
    Log::Capture log(Log::Error);
    Beamforming const beamformer(FrameAcquisition(transducer, {event}));
    EXPECT_FALSE(beamformer.isValid()) << fault.what;
    // The message names the event's index, 0 here, and is logged under the "Beamforming" category.
    EXPECT_TRUE(log.contains(Log::Error, "Cannot beamform event 0", "Beamforming")) << fault.what;

    // A frame of 16 channels and 32 samples for one event; an invalid beamformer must still refuse
    // to beamform it.
    auto frame = ChannelData(ChannelDataLayout(), 16, 32, 1).image(PixelType::Float, false);
    auto map = samplingMap({0.0}, {5.0});
    auto geometry = prescanGeometry(PixelType::Float, 1, {1, 1, 1});
    EXPECT_FALSE(beamformer.beamform(*frame, ChannelDataLayout(), geometry, *map, 1.0, 1.0,
                                     BeamformerType::UnweightedDas, true))
        << fault.what;
  }
}

class BeamformingFrames : public ::testing::Test {
 protected:
  // Every frame test beamforms with a Hamming window, coherent, and both scalings 1.0.
  std::shared_ptr<SharedImage> beamform(SharedImage const& frame, FrameGeometry const& geometry,
                                        SharedImage const& map) const {
    return m_beamformer.beamform(frame, ChannelDataLayout(), geometry, map, 1.0, 1.0, BeamformerType::HammingDas,
                                 true);
  }

  // Declared before m_beamformer, since members initialise in declaration order and the
  // beamformer's acquisition reads the transducer.
  Transducer m_transducer = Transducer::createLinear(16, 0.3);
  // Two events received on 16 channels, 32 samples each.
  Beamforming m_beamformer{FrameAcquisition(m_transducer, {recording32Samples(ofType(m_transducer, EventType::PlaneWave)),
                                                           recording32Samples(ofType(m_transducer, EventType::PlaneWave))})};
  // A 5 by 4 sampling map, the output size the tests below use.
  std::unique_ptr<SharedImage> m_map = samplingMap(steps(-1.0, 0.5, 5), steps(2.0, 0.5, 4));
};

// Float with three channels, UShort and Int are each refused.
TEST_F(BeamformingFrames, RefusesUnsupportedPixelTypesWithTheLogMessage) {
  struct Input {
    PixelType type;
    int channels;
  };
  for (Input input : {Input{PixelType::Float, 3}, Input{PixelType::UShort, 1}, Input{PixelType::Int, 1}}) {
    SharedImage frame(ImageDescriptor(input.type, {16, 32, 2}, input.channels));
    Log::Capture log(Log::Error);
    EXPECT_FALSE(beamform(frame, prescanGeometry(input.type, input.channels, {5, 4, 1}), *m_map));
    EXPECT_TRUE(log.contains(Log::Error, "Unsupported input data type for beamforming."));
    // Exactly one error, and it has an empty category, unlike the "Beamforming" messages
    // elsewhere.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.entries()[0].category, "");
  }
}

TEST_F(BeamformingFrames, GivesAMaskedImageOfThePrescanDescriptor) {
  struct Input {
    PixelType type;
    int channels;
  };
  // Accepted inputs: Float with one or two channels and Short with two.
  for (Input input : {Input{PixelType::Float, 1}, Input{PixelType::Float, 2}, Input{PixelType::Short, 2},
                      Input{PixelType::Short, 2}}) {
    SharedImage frame(ImageDescriptor(input.type, {16, 32, 2}, input.channels));
    auto result = beamform(frame, prescanGeometry(input.type, input.channels, {5, 4, 1}), *m_map);
    ASSERT_TRUE(result);
    // The result takes the frame's pixel type and channel count and the geometry's size.
    EXPECT_EQ(result->descriptor(), ImageDescriptor(input.type, {5, 4, 1}, input.channels));
    EXPECT_TRUE(result->currentRepresentation<CUDA::DeviceBufferImage>()) << "the result is the device buffer";
    auto mask = std::dynamic_pointer_cast<IntensityMask>(result->mask());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->pixelType(), input.type);
    // The mask's invalid value is NaN for Float and -32768 for Short.
    if (input.type == PixelType::Float)
      EXPECT_TRUE(std::isnan(mask->invalidValue()));
    else
      EXPECT_EQ(mask->invalidValue(), -32768.0f);
  }
}

// Each fault changes one thing from the fitting case at the end: event count, channel count,
// output size, output pixel type or map channels.
TEST_F(BeamformingFrames, RefusesFramesAndOutputsThatDoNotFitTheAcquisition) {
  struct Fault {
    char const* what;
    Eigen::Vector3i frame;
    Eigen::Vector3i output;
    PixelType outputType;
    int mapChannels;
  };
  Fault const faults[] = {
      {"more events than the acquisition", {16, 32, 3}, {5, 4, 1}, PixelType::Float, 2},
      {"fewer events than the acquisition", {16, 32, 1}, {5, 4, 1}, PixelType::Float, 2},
      {"fewer channels than mapped", {15, 32, 2}, {5, 4, 1}, PixelType::Float, 2},
      {"output wider than the map", {16, 32, 2}, {6, 4, 1}, PixelType::Float, 2},
      {"output higher than the map", {16, 32, 2}, {5, 5, 1}, PixelType::Float, 2},
      {"output of another pixel type", {16, 32, 2}, {5, 4, 1}, PixelType::Short, 2},
      {"map of one channel", {16, 32, 2}, {5, 4, 1}, PixelType::Float, 1},
  };
  for (auto const& fault : faults) {
    SharedImage frame(ImageDescriptor(PixelType::Float, fault.frame, 1));
    SharedImage const map(ImageDescriptor(PixelType::Float, {5, 4, 1}, fault.mapChannels));
    Log::Capture log(Log::Error);
    EXPECT_FALSE(beamform(frame, prescanGeometry(fault.outputType, 1, fault.output), map)) << fault.what;
    EXPECT_TRUE(log.contains(Log::Error, "Cannot beamform the frame", "Beamforming")) << fault.what;
  }
  // 16 channels, 32 samples and 2 slices, one per event, with a Float output the size of the map,
  // is accepted.
  SharedImage const fits(ImageDescriptor(PixelType::Float, {16, 32, 2}, 1));
  EXPECT_TRUE(beamform(fits, prescanGeometry(PixelType::Float, 1, {5, 4, 1}), *m_map)) << "one slice per event";
}

/// The kernel gives no value to pixels whose echoes lie beyond the frame's
/// last sample: a frame cut short is refused rather than beamformed into
/// holes.
TEST_F(BeamformingFrames, RefusesFramesWithFewerSamplesThanTheReceiveWindowNamingBothCounts) {
  Log::Capture log(Log::Error);
  // 31 samples, one fewer than the 32 the acquisition records.
  SharedImage const shorter(ImageDescriptor(PixelType::Float, {16, 31, 2}, 1));
  EXPECT_FALSE(beamform(shorter, prescanGeometry(PixelType::Float, 1, {5, 4, 1}), *m_map));
  EXPECT_TRUE(log.contains(Log::Error, "Cannot beamform the frame: the frame holds 31 samples, the acquisition records 32",
                           "Beamforming"));
  // A frame exactly as long as the window, or longer, is accepted.
  for (int samples : {32, 40}) {
    SharedImage const frame(ImageDescriptor(PixelType::Float, {16, samples, 2}, 1));
    EXPECT_TRUE(beamform(frame, prescanGeometry(PixelType::Float, 1, {5, 4, 1}), *m_map)) << samples;
  }
}

}  // namespace
}  // namespace Valdoran::US::GPU
