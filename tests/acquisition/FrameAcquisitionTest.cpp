/*
 * Tests FrameAcquisition, which holds a transducer, its pulse-echo events and optional beamforming
 * regions, a frame geometry and ultrasound metadata, built either from a generating record or from
 * events given one by one. Its stored form is compact (the record's parameters) while the events
 * still match the record, and switches to one "events" block per event once they do not. configure
 * either takes the whole form or, when any part is refused, logs the reason and then an info
 * entry, leaving every member as it was; readStoredForm returns the same reason as a string.
 * Log::Capture collects the entries, which expectEntries compares against leftUnchanged and the
 * expected errors.
 */
#include "acquisition/FrameAcquisition.h"
#include "tests/acquisition/FrameAcquisitionTestSupport.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include "host/core/Log.h"
#include "host/us/FrameGeometryLinear.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US {
namespace {

using Valdoran::Test::focusedRecord;
using Valdoran::Test::linear128;
using Valdoran::Test::planeWaveRecord;

// A plane-wave event on the test array with sound speed, sampling frequency and end time set;
// 1.54e6 mm/s lies inside the [100000, 10000000] mm/s bound that configure enforces.
PulseEchoEvent someEvent() {
  auto e = PulseEchoEvent::createPlaneWave(linear128(), {0, 0, 0}, 0.1, 32, 32);
  e.transmit.speedOfSound = 1.54e6;
  e.receive.samplingFrequency = 4e7;
  e.receive.endTime = 5e-5;
  return e;
}

/// The information that follows every refused stored form, naming the
/// refused sub-block, if any.
Log::Entry leftUnchanged(char const* block = nullptr) {
  // Empty when no block is named; otherwise, e.g., " at its \"transducer\" block" is inserted into
  // the message.
  std::string const where = block ? std::string(" at its \"") + block + "\" block" : std::string();
  return {Log::Info, "FrameAcquisition",
          "The stored form was refused" + where + "; the frame acquisition is left unchanged"};
}

/// Expects the log to hold exactly `expected`, in order.
void expectEntries(Log::Capture const& log, std::vector<Log::Entry> const& expected, std::string const& name = {}) {
  auto const entries = log.entries();
  // On a count mismatch, the first captured message is printed to show what was logged instead.
  ASSERT_EQ(entries.size(), expected.size()) << name << (entries.empty() ? "" : ": " + entries.front().message);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].level, expected[i].level) << name << ", entry " << i;
    EXPECT_EQ(entries[i].category, expected[i].category) << name << ", entry " << i;
    EXPECT_EQ(entries[i].message, expected[i].message) << name << ", entry " << i;
  }
}

// Two events from the same builder whose second event gets its own pulse frequency, so the two
// events differ.
FrameAcquisition givenEventByEvent() {
  FrameAcquisition a(linear128(), {someEvent(), someEvent()});
  a.events()[1].transmit.pulseFrequency = 3e6;
  return a;
}

// A default acquisition has no events and no regions, but it does have a geometry component
// holding no geometry, and it has default metadata.
TEST(FrameAcquisition, DefaultState) {
  FrameAcquisition const a;
  EXPECT_EQ(a.transducer(), Transducer());
  EXPECT_TRUE(a.events().empty());
  EXPECT_EQ(a.rois(), nullptr);
  ASSERT_NE(a.frameGeometry(), nullptr);
  EXPECT_EQ(a.frameGeometry()->frameGeometry(), nullptr);
  ASSERT_NE(a.ultrasoundMetadata(), nullptr);
  EXPECT_EQ(*a.ultrasoundMetadata(), UltrasoundMetadata());
  EXPECT_EQ(a.id(), "FrameAcquisition");
}

TEST(FrameAcquisition, Equality) {
  EXPECT_EQ(FrameAcquisition(), FrameAcquisition());
  EXPECT_NE(FrameAcquisition(), FrameAcquisition(Transducer(), {PulseEchoEvent()}));

  // Records are not compared.
  FrameAcquisition const generated(linear128(), focusedRecord(8));
  // Same transducer and events as the generated acquisition, without the record, which leaves out
  // the regions, geometry and metadata.
  FrameAcquisition withoutRecord(generated.transducer(), generated.events());
  EXPECT_NE(withoutRecord, generated);  // no regions, geometry or metadata yet
  // Stores the generated regions, geometry, metadata and events and configures from them; equality
  // must then hold in both directions, even though the record itself is not stored.
  Properties content;
  generated.rois()->configuration(content.addSubProperties("beamformingRois"));
  generated.frameGeometry()->configuration(content.addSubProperties("frameGeometry"));
  generated.ultrasoundMetadata()->configuration(content.addSubProperties("metadata"));
  for (auto const& e : generated.events()) e.configuration(content.addSubProperties("events"));
  withoutRecord.configure(&content);
  EXPECT_EQ(withoutRecord, generated);
  EXPECT_EQ(generated, withoutRecord);
  auto otherRecord = focusedRecord(8);
  otherRecord.planeWave.numberApertures = 7;  // a group the focused frame does not use
  EXPECT_EQ(FrameAcquisition(linear128(), otherRecord), generated);

  FrameAcquisition a = givenEventByEvent();
  FrameAcquisition b = a;
  // configure(nullptr) must leave the acquisition equal to its unchanged copy.
  b.configure(nullptr);
  EXPECT_EQ(a, b);

  // A region list, even an empty one, differs from none. (A stored form
  // cannot give events an empty list: it needs one region per event.)
  FrameAcquisition none(generated.transducer(), generated.events());
  // Without a regions block, this events-only form leaves the regions null.
  content.removeSubProperties("beamformingRois");
  none.configure(&content);
  ASSERT_EQ(none.rois(), nullptr);
  FrameAcquisition empty = generated;
  *empty.rois() = BeamformingRois();
  EXPECT_NE(none, empty);
  EXPECT_NE(empty, none);

  // Geometry held by one only, and geometries within the tolerance. The
  // stored events are the generated ones, which its regions fit.
  FrameAcquisition c = generated;
  Properties noGeometry;
  // Stores a default geometry component, so d keeps the generated events but holds no geometry.
  FrameGeometryMetadata().configuration(noGeometry.addSubProperties("frameGeometry"));
  for (auto const& e : generated.events()) e.configuration(noGeometry.addSubProperties("events"));
  FrameAcquisition d = generated;
  d.configure(&noGeometry);
  EXPECT_EQ(d.events(), generated.events());
  EXPECT_EQ(d.frameGeometry()->frameGeometry(), nullptr);
  EXPECT_NE(c, d);
  EXPECT_NE(d, c);

  Properties nearGeometry;
  FrameGeometryLinear g(static_cast<FrameGeometryLinear const&>(*generated.frameGeometry()->frameGeometry()));
  // 0.0009 wider stays within the geometry tolerance and still compares equal, while 0.0029 wider
  // in total makes it unequal.
  g.setWidth(g.width() + 0.0009);
  FrameGeometryMetadata(g.clone()).configuration(nearGeometry.addSubProperties("frameGeometry"));
  for (auto const& e : generated.events()) e.configuration(nearGeometry.addSubProperties("events"));
  d.configure(&nearGeometry);
  EXPECT_EQ(d, generated);
  g.setWidth(g.width() + 0.002);
  FrameGeometryMetadata(g.clone()).configuration(nearGeometry.subProperties("frameGeometry"));
  d.configure(&nearGeometry);
  EXPECT_NE(d, generated);
}

TEST(FrameAcquisition, CopiesAreDeepAndSelfAssignmentKeepsTheValue) {
  FrameAcquisition const generated(linear128(), focusedRecord(8));
  FrameAcquisition copy = generated;
  // A copy owns its own regions, geometry component and geometry object, so editing one region of
  // the copy must not affect the original.
  EXPECT_NE(copy.rois(), generated.rois());
  EXPECT_NE(copy.frameGeometry(), generated.frameGeometry());
  EXPECT_NE(copy.frameGeometry()->frameGeometry(), generated.frameGeometry()->frameGeometry());
  copy.rois()->roi(0) = Geometry::Polygon2D();
  EXPECT_NE(copy, generated);

  FrameAcquisition self = generated;
  auto& alias = self;
  // Self-assignment through an alias must keep the value.
  self = alias;
  EXPECT_EQ(self, generated);
  auto clone = generated.clone();
  EXPECT_TRUE(clone->equals(generated));
  FrameAcquisition assigned;
  EXPECT_TRUE(assigned.assign(generated));
  EXPECT_EQ(assigned, generated);
}

TEST(FrameAcquisition, StoredFormIsCompactWhileTheRecordRegeneratesIt) {
  FrameAcquisition a(linear128(), focusedRecord(8));
  Properties compact;
  a.configuration(&compact);
  // The compact form of a focused record holds these keys and omits the keys of groups a focused
  // frame does not use.
  for (char const* key : {"eventType", "endDepth", "pulseFrequency", "pulseLength", "speedOfSound", "maxTransmitAperture",
                          "maxReceiveAperture", "receiveSamplingFrequency", "focalDepth", "steeringAngle",
                          "numberFocusedBeamsTotal"})
    EXPECT_TRUE(compact.hasParam(key)) << key;
  for (char const* key : {"planeAngleRange", "numberApertures", "numberEventsPerAperture", "virtualSourceDistance"})
    EXPECT_FALSE(compact.hasParam(key)) << key;
  EXPECT_TRUE(compact.subPropertiesList("events").empty());
  for (char const* block : {"transducer", "beamformingRois", "frameGeometry", "metadata"})
    EXPECT_NE(compact.subProperties(block), nullptr) << block;

  // Changing one event's sampling frequency so it no longer matches the record forces the event
  // form: eight "events" blocks and no record keys.
  a.events()[2].receive.samplingFrequency = 1e7;
  Properties eventForm;
  a.configuration(&eventForm);
  EXPECT_EQ(eventForm.subPropertiesList("events").size(), 8u);
  EXPECT_FALSE(eventForm.hasParam("eventType"));
  EXPECT_FALSE(eventForm.hasParam("endDepth"));

  // Writing the event form over an earlier compact form keeps it readable as events.
  a.configuration(&compact);
  // Reading back must give the edited events, not a frame regenerated from the record keys left in
  // the same Properties.
  FrameAcquisition restored;
  restored.configure(&compact);
  EXPECT_EQ(restored, a);
}

// The setter rewrites the sampling frequency of every event in both kinds of acquisition; for a
// generated one the record takes the value too, so the stored form stays compact.
TEST(FrameAcquisition, ReceiveSamplingFrequency) {
  FrameAcquisition byEvents = givenEventByEvent();
  byEvents.setReceiveSamplingFrequency(2.0e7);
  for (auto const& e : byEvents.events()) EXPECT_EQ(e.receive.samplingFrequency, 2.0e7);

  FrameAcquisition generated(linear128(), planeWaveRecord(1, 3, 0.2));
  generated.setReceiveSamplingFrequency(3.0e7);
  for (auto const& e : generated.events()) EXPECT_EQ(e.receive.samplingFrequency, 3.0e7);
  Properties p;
  generated.configuration(&p);
  EXPECT_EQ(p.paramOr("receiveSamplingFrequency", 0.0), 3.0e7);
  EXPECT_TRUE(p.subPropertiesList("events").empty());
}

TEST(FrameAcquisition, RoundTripsThroughXml) {
  FrameAcquisition const cases[] = {
      FrameAcquisition(),
      givenEventByEvent(),
      FrameAcquisition(linear128(), focusedRecord(8, 0.05)),
      FrameAcquisition(Transducer::createConvex(96, 0.25, 50), focusedRecord(5)),
      FrameAcquisition(linear128(), planeWaveRecord(2, 3, 0.4)),
      FrameAcquisition(linear128(), Valdoran::Test::divergingRecord(2, 2, 0.4, 12.0)),
  };
  int i = 0;
  for (auto const& a : cases) {
    FrameAcquisition restored;
    Log::Capture log;
    Valdoran::Test::restoreThroughXml(a, restored);
    EXPECT_EQ(restored, a) << "case " << i;
    // The log is checked only for acquisitions that have events.
    if (!a.events().empty()) {
      EXPECT_EQ(log.count(), 0u) << "case " << i;
    }
    ++i;
  }
}

/// A recorded demodulation frequency survives storing, in the event form
/// that it forces on a generated acquisition as in the one given by events.
TEST(FrameAcquisition, RoundTripKeepsTheRecordedDemodulationFrequency) {
  FrameAcquisition generated(linear128(), planeWaveRecord(1, 3, 0.2));
  FrameAcquisition byEvents = givenEventByEvent();
  for (FrameAcquisition* a : {&generated, &byEvents}) {
    for (auto& e : a->events()) e.receive.demodulationFrequency = 4.25e6;
    Properties stored;
    a->configuration(&stored);
    // Every event must be stored, even for the generated acquisition.
    EXPECT_EQ(stored.subPropertiesList("events").size(), a->events().size());
    FrameAcquisition restored;
    Valdoran::Test::restoreThroughXml(*a, restored);
    EXPECT_EQ(restored, *a);
    for (auto const& e : restored.events()) EXPECT_EQ(e.demodulationFrequency(), 4.25e6);
  }
}

// An older plane-wave form that uses numberEvents instead of the aperture keys; it must yield the
// same acquisition as planeWaveRecord(1, 8, 0.3).
TEST(FrameAcquisition, ConfigureOlderPlaneWaveForm) {
  Properties p;
  linear128().configuration(p.addSubProperties("transducer"));
  auto const r = planeWaveRecord(1, 1, 0.3);
  p.setParam("eventType", 1);
  p.setParam("endDepth", r.endDepth);
  p.setParam("pulseFrequency", r.pulseFrequency);
  p.setParam("pulseLength", r.pulseLength);
  p.setParam("speedOfSound", r.speedOfSound);
  p.setParam("maxTransmitAperture", 64);
  p.setParam("maxReceiveAperture", 64);
  p.setParam("receiveSamplingFrequency", r.receiveSamplingFrequency);
  p.setParam("planeAngleRange", 0.3);
  p.setParam("numberEvents", 8);
  FrameAcquisition a;
  a.configure(&p);
  ASSERT_EQ(a.events().size(), 8u);
  // Every event shares the first event's wave start.
  for (auto const& e : a.events()) EXPECT_EQ(e.transmit.waveStart, a.events()[0].transmit.waveStart);
  EXPECT_EQ(a, FrameAcquisition(linear128(), planeWaveRecord(1, 8, 0.3)));

  // The older form only held apertures that fit the array.
  p.setParam("maxTransmitAperture", 200);
  auto const events = givenEventByEvent();
  for (auto const& e : events.events()) e.configuration(p.addSubProperties("events"));
  FrameAcquisition fallback;
  fallback.configure(&p);
  EXPECT_EQ(fallback.events(), events.events());
}

// An unknown eventType logs an error, and the acquisition is read from the "events" blocks.
TEST(FrameAcquisition, ConfigureUnknownEventTypeReadsTheEvents) {
  Properties p;
  linear128().configuration(p.addSubProperties("transducer"));
  p.setParam("eventType", 5);
  auto const source = givenEventByEvent();
  for (auto const& e : source.events()) e.configuration(p.addSubProperties("events"));
  FrameAcquisition a;
  Log::Capture log;
  a.configure(&p);
  EXPECT_TRUE(log.contains(Log::Error, "Unknown eventType value 5 during configure", "FrameAcquisition"));
  EXPECT_EQ(a.events(), source.events());
}

TEST(FrameAcquisition, FailedConfigureKeepsTheWholeAcquisition) {
  FrameAcquisition const before = givenEventByEvent();
  Properties onlyTransducer;
  Transducer::createConvex(32, 0.5, 40).configuration(onlyTransducer.addSubProperties("transducer"));
  FrameAcquisition a = before;
  Log::Capture log;
  // A form that holds only a transducer is incomplete: the error and the info entry are logged,
  // and the old linear transducer is kept with its events.
  a.configure(&onlyTransducer);
  expectEntries(log, {{Log::Error, "FrameAcquisition", "Incomplete properties during configure"}, leftUnchanged()});
  EXPECT_EQ(a, before);
  EXPECT_TRUE(a.transducer().isLinear());  // the new transducer is not kept beside the old events
}

TEST(FrameAcquisition, ConfigureFallsBackForRecordsTheArrayCannotServe) {
  Properties p;
  Transducer().configuration(p.addSubProperties("transducer"));
  FrameAcquisition(linear128(), focusedRecord(4)).configuration(&p);  // compact form
  Transducer::createLinear(16, 0.3).configuration(p.subProperties("transducer"));
  // numberFocusedBeamsTotal 0 breaks the [1, 4096] bound; with no events to fall back on,
  // configure logs the bound, then the incompleteness, and changes nothing.
  p.setParam("numberFocusedBeamsTotal", 0);
  FrameAcquisition a = givenEventByEvent();
  Log::Capture log;
  a.configure(&p);
  expectEntries(log, {{Log::Error, "FrameAcquisition",
                       "Invalid frame parameters: numberFocusedBeamsTotal 0 lies outside [1, 4096]"},
                      {Log::Error, "FrameAcquisition", "Incomplete properties during configure"},
                      leftUnchanged()});
  EXPECT_EQ(a, givenEventByEvent());

  // The record's regions do not fit the events fallen back on.
  auto const events = givenEventByEvent();
  // With "events" blocks present and the regions block removed, configure takes the stored events
  // together with the 16-element transducer.
  for (auto const& e : events.events()) e.configuration(p.addSubProperties("events"));
  p.removeSubProperties("beamformingRois");
  a = FrameAcquisition();
  a.configure(&p);
  EXPECT_EQ(a.events(), events.events());
  EXPECT_EQ(a.transducer(), Transducer::createLinear(16, 0.3));
}

/// A stored record outside the model's bounds (each of these once kept
/// `configure` busy for minutes, exhausted memory or threw out of it) is
/// refused with its reason; without events to fall back on nothing changes.
TEST(FrameAcquisition, ConfigureRefusesRecordsOutsideTheBoundsAndChangesNothing) {
  struct Case {
    char const* key;
    double value;
    char const* reason;
  };
  double const inf = std::numeric_limits<double>::infinity();
  // Each case spoils one parameter of a stored plane-wave record; the message gives the value, its
  // unit and the allowed range, e.g. speedOfSound 53 below 100000 mm/s.
  Case const cases[] = {
      {"endDepth", inf, "endDepth inf mm is not a finite number in (0, 1000] mm"},
      {"pulseFrequency", inf, "pulseFrequency inf Hz is not a finite number in [10000, 1000000000] Hz"},
      {"speedOfSound", 53.0, "speedOfSound 53 mm/s is not a finite number in [100000, 10000000] mm/s"},
      {"numberApertures", 1e6, "numberApertures 1000000 lies outside [1, 4096]"},
      {"numberEventsPerAperture", 1e6, "numberEventsPerAperture 1000000 lies outside [1, 4096]"},
      {"maxTransmitAperture", -3, "maxTransmitAperture -3 lies outside [1, 4096]"},
      {"maxReceiveAperture", 0, "maxReceiveAperture 0 lies outside [1, 4096]"},
      {"planeAngleRange", -0.4, "planeAngleRange -0.4 rad is not a finite number in [0, 3.141592653589793) rad"},
  };
  Properties stored;
  FrameAcquisition(linear128(), planeWaveRecord(2, 3, 0.4)).configuration(&stored);
  ASSERT_TRUE(stored.hasParam("eventType"));
  // A convex focused acquisition, unlike the stored plane-wave one, so any partly taken form would
  // make it unequal.
  FrameAcquisition const before(Transducer::createConvex(96, 0.25, 50), focusedRecord(5));
  for (auto const& c : cases) {
    Properties p = stored;
    // Keys starting with "max" or "number" are set as int; the rest are set as double.
    if (std::string(c.key).rfind("max", 0) == 0 || std::string(c.key).rfind("number", 0) == 0)
      p.setParam(c.key, static_cast<int>(c.value));
    else
      p.setParam(c.key, c.value);
    FrameAcquisition a = before;
    Log::Capture log;
    a.configure(&p);
    expectEntries(log,
                  {{Log::Error, "FrameAcquisition", std::string("Invalid frame parameters: ") + c.reason},
                   {Log::Error, "FrameAcquisition", "Incomplete properties during configure"},
                   leftUnchanged()},
                  c.key);
    EXPECT_EQ(a, before) << c.key;
  }
}

/// A refused part of a stored form refuses the whole form: the acquisition
/// keeps its transducer, events, regions, geometry and metadata together
/// (before, a refused transducer block left a linear array beside the
/// stored convex geometry, a malformed region list threw out of
/// `configure`, and a list of another length than the events was taken, for
/// a sequence to fail on later). The refusing component's message is logged
/// in its own words, then that the acquisition is left unchanged.
TEST(FrameAcquisition, ConfigureWithARefusedPartKeepsTheWholeAcquisition) {
  struct Case {
    char const* name;
    std::function<void(Properties&)> damage;
    char const* category;
    char const* message;
    char const* block;
  };
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // Builds a damage step that overwrites one transducer parameter.
  auto transducerValue = [](char const* key, auto value) {
    return [=](Properties& p) { p.subProperties("transducer")->setParam(key, value); };
  };
  auto lastRegionOf = [](Properties& p) { return p.subProperties("beamformingRois")->subPropertiesList("rois").back(); };
  // Builds a damage step that replaces the points text of the last stored region.
  auto lastRegion = [=](char const* points) {
    return [=](Properties& p) { lastRegionOf(p)->setParam("points", points); };
  };
  // The last of the three stored regions is reported as region 2 of 3.
  char const* const notVectors = "Beamforming region 2 of 3: \"points\" is missing or not a list of 2-D vectors";
  // The stored form holds three plane waves and their three regions.
  auto regionsFor = [](int events, std::size_t regions) {
    // Sets the event count and cuts the stored region list down to the given number, so the two no
    // longer match.
    return [=](Properties& p) {
      p.setParam("numberEventsPerAperture", events);
      Valdoran::Test::keepStoredRegions(p, regions);
    };
  };
  Case const cases[] = {
      {"one element", transducerValue("numberElements", 1), "Transducer",
       "Number of elements 1 is too low, at least 2 elements are required.", "transducer"},
      {"pitch not a number", transducerValue("pitch", nan), "Transducer",
       "Pitch nan mm is invalid: it must be a finite number in [0.001, 100] mm.", "transducer"},
      {"negative pitch", transducerValue("pitch", -0.25), "Transducer",
       "Pitch -0.25 mm is invalid: it must be a finite number in [0.001, 100] mm.", "transducer"},
      {"radius 0", transducerValue("radiusCurvature", 0.0), "Transducer",
       "Radius of curvature 0 mm is invalid: it must be a finite number in (0, 1000] mm.", "transducer"},
      {"negative radius", transducerValue("radiusCurvature", -50.0), "Transducer",
       "Radius of curvature -50 mm is invalid: it must be a finite number in (0, 1000] mm.", "transducer"},
      {"a million elements", transducerValue("numberElements", 1000000), "Transducer",
       "Number of elements 1000000 is too high, at most 4096 elements are supported.", "transducer"},
      {"unknown transducer type", transducerValue("type", std::string("phased")), "Transducer",
       "Unknown transducer type phased during configure", "transducer"},
      {"unknown geometry kind",
       [](Properties& p) { p.subProperties("frameGeometry")->subProperties("geometry")->setParam("type", "spiral"); },
       "FrameGeometryMetadata", "Unknown frame geometry type spiral during configure", "frameGeometry"},
      {"event without its receive half",
       [](Properties& p) {
         // Without eventType the event form is read, and the added event lacks its receive
         // sub-block.
         p.removeParam("eventType");
         Properties* event = p.addSubProperties("events");
         PulseEchoEvent().configuration(event);
         event->removeSubProperties("receive");
       },
       "FrameAcquisition", "An \"events\" block lacks its \"transmit\" or \"receive\" sub-block during configure",
       nullptr},
      {"region of an odd count of coordinates", lastRegion("1 2 3"), "FrameAcquisition", notVectors, "beamformingRois"},
      {"region of words", lastRegion("x y z w"), "FrameAcquisition", notVectors, "beamformingRois"},
      {"region without points",
       [=](Properties& p) { lastRegionOf(p)->removeParam("points"); },
       "FrameAcquisition", notVectors, "beamformingRois"},
      {"region vertex not a number", lastRegion("0 0 1 nan 2 2"), "FrameAcquisition",
       "Beamforming region 2 of 3: vertex 1 (1, nan) is not finite", "beamformingRois"},
      {"region of one vertex", lastRegion("1 2"), "FrameAcquisition",
       "Beamforming region 2 of 3: a single vertex is neither a scan line (2 vertices) nor a region (3 or more)",
       "beamformingRois"},
      {"one region for two events", regionsFor(2, 1), "FrameAcquisition",
       "Beamforming regions: 1 for 2 events; a frame needs one region per event", "beamformingRois"},
      {"an empty region block for two events", regionsFor(2, 0), "FrameAcquisition",
       "Beamforming regions: 0 for 2 events; a frame needs one region per event", "beamformingRois"},
      {"two regions for three events", regionsFor(3, 2), "FrameAcquisition",
       "Beamforming regions: 2 for 3 events; a frame needs one region per event", "beamformingRois"},
      {"events without regions beside the eight held",
       [](Properties& p) {
         // Two stored events with no regions block, while the acquisition already holds eight
         // regions that do not fit two events.
         p.removeParam("eventType");
         p.removeSubProperties("beamformingRois");
         for (int i = 0; i < 2; ++i) someEvent().configuration(p.addSubProperties("events"));
       },
       "FrameAcquisition",
       "No \"beamformingRois\" block replaces the regions held: Beamforming regions: 8 for 2 events; a frame needs "
       "one region per event",
       nullptr},
  };
  Properties stored;
  // Stored: a convex array with three plane waves; before: a linear array with eight focused
  // events. After any refusal, the linear transducer and linear geometry show that nothing was
  // taken.
  FrameAcquisition(Transducer::createConvex(96, 0.25, 50), planeWaveRecord(1, 3, 0.2)).configuration(&stored);
  FrameAcquisition const before(linear128(), focusedRecord(8));
  for (auto const& c : cases) {
    Properties p = stored;
    c.damage(p);
    FrameAcquisition a = before;
    Log::Capture log;
    EXPECT_NO_THROW(a.configure(&p)) << c.name;
    expectEntries(log, {{Log::Error, c.category, c.message}, leftUnchanged(c.block)}, c.name);
    EXPECT_EQ(a, before) << c.name;
    EXPECT_TRUE(a.transducer().isLinear()) << c.name;
    EXPECT_NE(dynamic_cast<FrameGeometryLinear const*>(a.frameGeometry()->frameGeometry()), nullptr) << c.name;

    // readStoredForm returns the same reason, prefixed with the refused block when there is one,
    // and it also leaves the acquisition unchanged.
    std::string const block = c.block ? std::string("The \"") + c.block + "\" block was refused: " : std::string();
    EXPECT_EQ(a.readStoredForm(p), std::optional<std::string>(block + c.message)) << c.name;
    EXPECT_EQ(a, before) << c.name;
  }
  // The undamaged form is taken whole.
  FrameAcquisition a = before;
  // The undamaged form replaces everything: convex array and three events.
  a.configure(&stored);
  EXPECT_TRUE(a.transducer().isConvex());
  EXPECT_EQ(a.events().size(), 3u);
}

/// Events stored without a region list keep a list held that fits them, and
/// an acquisition without a list stays without one.
TEST(FrameAcquisition, EventsStoredWithoutRegionsKeepAFittingListOrNone) {
  Properties p;
  FrameAcquisition(linear128(), {someEvent(), someEvent(), someEvent()}).configuration(&p);
  // Built from events alone, so its stored form has no regions block.
  ASSERT_EQ(p.subProperties("beamformingRois"), nullptr);

  FrameAcquisition const generated(linear128(), planeWaveRecord(1, 3, 0.2));
  FrameAcquisition a = generated;
  Log::Capture log;
  // Three stored events fit the three regions the generated acquisition holds, so those regions
  // are kept.
  a.configure(&p);
  EXPECT_EQ(a.events().size(), 3u);
  ASSERT_NE(a.rois(), nullptr);
  EXPECT_EQ(*a.rois(), *generated.rois());

  FrameAcquisition none = givenEventByEvent();
  // An acquisition without regions stays without them after reading three events.
  none.configure(&p);
  EXPECT_EQ(none.events().size(), 3u);
  EXPECT_EQ(none.rois(), nullptr);
  // Neither read may log anything.
  EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries()[0].message : "");
}

}  // namespace
}  // namespace Valdoran::US
