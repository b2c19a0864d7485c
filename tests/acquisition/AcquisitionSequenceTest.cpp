/*
 * Checks the rules of `AcquisitionSequence`: building from frame acquisitions with ensembles, from
 * an explicit event order, or from an event-to-frame mapping; the exact message of each invalid
 * input; copy, move and equality; expanding a frame with its regions; and the round trip through
 * the stored XML form. A stored sequence that is inconsistent, refused or too large is refused
 * with a warning and leaves the held sequence as it was. Events are told apart by their pulse
 * frequency, so each execution order is checked as a list of tags.
 */
#include "acquisition/AcquisitionLimits.h"
#include "acquisition/AcquisitionSequence.h"
#include "tests/acquisition/FrameAcquisitionTestSupport.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace Valdoran::US {
namespace {

using EI = AcquisitionSequence::EventIndex;
using Delays = std::vector<std::optional<double>>;
using Order = std::vector<EI>;

/// An event told apart by its pulse frequency.
PulseEchoEvent event(double tag) {
  // Only the pulse frequency is set, so equal tags mean equal events.
  PulseEchoEvent e;
  e.transmit.pulseFrequency = tag;
  return e;
}

/// A frame of `n` events tagged first, first + 1, ...
FrameAcquisition frame(int n, double first, Transducer const& t = Valdoran::Test::linear128()) {
  std::vector<PulseEchoEvent> events;
  // Example: `frame(3, 20)` holds events tagged 20, 21 and 22.
  for (int i = 0; i < n; ++i) events.push_back(event(first + i));
  return FrameAcquisition(t, events);
}

// Region i is a two-vertex scan line at x = first + i, so a region can be matched to its event by
// its x.
FrameAcquisition frameWithRegions(int n, double first) {
  FrameAcquisition a = frame(n, first);
  Properties p;
  BeamformingRois rois;
  for (int i = 0; i < n; ++i) rois.add(Geometry::Polygon2D({{first + i, 0}, {first + i, 10}}));
  // Regions and events go into one block, so that `configure` reads them together and the frame
  // carries both.
  rois.configuration(p.addSubProperties("beamformingRois"));
  for (auto const& e : a.events()) e.configuration(p.addSubProperties("events"));
  a.configure(&p);
  return a;
}

/// A frame of `n` events whose region list was given `regions` regions
/// through its accessor, which checks nothing.
FrameAcquisition frameWithRegionCount(int n, int regions) {
  // Starts from a valid frame of `n` regions and overwrites them. The result is a frame whose
  // region count no check has seen.
  FrameAcquisition a = frameWithRegions(n, 1);
  BeamformingRois rois;
  for (int i = 0; i < regions; ++i) rois.add(Geometry::Polygon2D({{1.0 + i, 0}, {1.0 + i, 10}}));
  *a.rois() = rois;
  return a;
}

std::vector<double> tags(std::vector<PulseEchoEvent> const& events) {
  std::vector<double> out;
  for (auto const& e : events) out.push_back(e.transmit.pulseFrequency);
  return out;
}

// Any other exception type escapes and fails the test. No exception fails it with the expected
// message. The text must match exactly.
void expectFailure(std::function<void()> const& f, std::string const& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (std::invalid_argument const& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(AcquisitionSequence, EmptySequence) {
  AcquisitionSequence empty;
  EXPECT_EQ(empty.numFrameAcquisitions(), 0);
  EXPECT_EQ(empty.numEvents(), 0);
  EXPECT_TRUE(empty.eventsInExecutionOrder().empty());
  // Copy construction checks the sequence and refuses an empty one; the move below does not check.
  expectFailure([&] { AcquisitionSequence copy(empty); },
                "AcquisitionSequence: The list of FrameAcquisitions must not be empty.");
  AcquisitionSequence moved(std::move(empty));
  EXPECT_EQ(moved.numFrameAcquisitions(), 0);
  // An empty sequence has no frame whose transducer it could give.
  EXPECT_THROW(moved.transducer(), std::out_of_range);
}

TEST(AcquisitionSequence, DefaultOrder) {
  AcquisitionSequence s({frame(2, 10), frame(3, 20)});
  // Without ensembles, every event runs once, frame after frame, and every delay is unset
  // (`Delays(5)` holds five empty values).
  EXPECT_EQ(s.eventOrder(), (Order{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(s.interEventDelays(), Delays(5));
  EXPECT_EQ(s.numFrameAcquisitions(), 2);
  EXPECT_EQ(s.numEvents(), 5);
  EXPECT_EQ(tags(s.eventsInExecutionOrder()), (std::vector<double>{10, 11, 20, 21, 22}));
  EXPECT_EQ(s.transducer(), Valdoran::Test::linear128());
}

TEST(AcquisitionSequence, Ensembles) {
  using M = AcquisitionSequence;
  // Frame 0 repeats each of its 2 events twice in a row (4 entries). Frame 1 repeats its whole
  // 3-event frame three times (9 entries), 13 in all. Each entry takes its frame's delay: 4 of
  // 1e-4, then 9 of 2e-4.
  AcquisitionSequence s({frame(2, 10), frame(3, 20)}, {2, 3}, {M::RepeatEachEvent, M::RepeatWholeFrame}, {1e-4, 2e-4});
  EXPECT_EQ(s.eventOrder(), (Order{{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {1, 0}, {1, 1}, {1, 2},
                                   {1, 0}, {1, 1}, {1, 2}}));
  Delays expected(4, 1e-4);
  expected.insert(expected.end(), 9, 2e-4);
  EXPECT_EQ(s.interEventDelays(), expected);
  // Only frame 1's entries, in the order they run.
  EXPECT_EQ(tags(s.frameAcquisitionEventsInExecutionOrder(1)),
            (std::vector<double>{20, 21, 22, 20, 21, 22, 20, 21, 22}));
}

TEST(AcquisitionSequence, ConstructionErrors) {
  using M = AcquisitionSequence;
  auto const t = Valdoran::Test::linear128();
  struct Case {
    char const* name;
    std::function<void()> build;
    char const* message;
  };
  // The order of checks shows: a size of 0 is reported before the unknown mode; a mapping {0, 2}
  // leaves frame 1 empty and fails as an invalid index; a bad index is reported before a different
  // transducer. A repeated frame is checked against its own event count (3 regions for 2 events),
  // not against its 4 entries.
  Case const cases[] = {
      {"no frames", [] { AcquisitionSequence(std::vector<FrameAcquisition>{}); },
       "The list of FrameAcquisitions must not be empty."},
      {"ensemble without frames", [] { AcquisitionSequence({}, std::vector<int>{}, {}, {}); },
       "The list of FrameAcquisitions must not be empty."},
      {"ensemble sizes", [] { AcquisitionSequence({frame(1, 1)}, std::vector<int>{1, 1}, {M::RepeatEachEvent}, {{}}); },
       "The sizes of ensembleSizes, ensembleModes and interEventDelays must match the number of FrameAcquisitions."},
      {"ensemble of 0", [] { AcquisitionSequence({frame(1, 1)}, std::vector<int>{0}, {M::RepeatEachEvent}, {{}}); },
       "Ensemble sizes must be at least 1."},
      {"size before mode", [] { AcquisitionSequence({frame(1, 1)}, std::vector<int>{0}, {M::EnsembleMode(2)}, {{}}); },
       "Ensemble sizes must be at least 1."},
      {"unknown mode", [] { AcquisitionSequence({frame(1, 1)}, std::vector<int>{2}, {M::EnsembleMode(2)}, {{}}); },
       "Unknown EnsembleMode."},
      {"no events", [&] { AcquisitionSequence(t, {}, {}, {}); }, "The list of events must not be empty."},
      {"mapping sizes", [&] { AcquisitionSequence(t, {event(1), event(2)}, {0}, {{}, {}}); },
       "The sizes of eventToFrameMapping and interEventDelays must match the number of events."},
      {"negative frame", [&] { AcquisitionSequence(t, {event(1), event(2)}, {0, -1}, {{}, {}}); },
       "Frame indices in eventToFrameMapping must be non-negative."},
      {"gap in frames", [&] { AcquisitionSequence(t, {event(1), event(2)}, {0, 2}, {{}, {}}); },
       "Invalid event index in event order."},
      {"empty order", [] { AcquisitionSequence({frame(1, 1)}, Order{}, Delays{}); }, "The event order must not be empty."},
      {"delay count", [] { AcquisitionSequence({frame(1, 1)}, Order{{0, 0}}, Delays{}); },
       "The size of interEventDelays must match the size of eventOrder."},
      {"frame index", [] { AcquisitionSequence({frame(1, 1)}, Order{{1, 0}}, Delays(1)); },
       "Invalid event index in event order."},
      {"event index", [] { AcquisitionSequence({frame(1, 1)}, Order{{0, 1}}, Delays(1)); },
       "Invalid event index in event order."},
      {"negative event index", [] { AcquisitionSequence({frame(1, 1)}, Order{{0, -1}}, Delays(1)); },
       "Invalid event index in event order."},
      {"invalid entry before other transducer",
       [] { AcquisitionSequence({frame(1, 1), frame(1, 2, Transducer::createLinear(64, 0.3))}, Order{{0, 0}, {1, 5}}, Delays(2)); },
       "Invalid event index in event order."},
      {"other transducer",
       [] { AcquisitionSequence({frame(1, 1), frame(1, 2, Transducer::createLinear(64, 0.3))}, Order{{0, 0}, {1, 0}}, Delays(2)); },
       "All FrameAcquisitions must use the same Transducer."},
      {"uneven coverage", [] { AcquisitionSequence({frame(2, 1)}, Order{{0, 0}, {0, 0}, {0, 1}}, Delays(3)); },
       "Event order does not cover all events in the FrameAcquisitions the same number of times."},
      {"event never named", [] { AcquisitionSequence({frame(2, 1)}, Order{{0, 0}}, Delays(1)); },
       "Event order does not cover all events in the FrameAcquisitions the same number of times."},
      {"negative delay", [] { AcquisitionSequence({frame(1, 1)}, Order{{0, 0}}, Delays{-0.001}); },
       "Inter event delays must be non-negative if specified."},
      {"one region for two events", [] { AcquisitionSequence({frameWithRegionCount(2, 1)}); },
       "FrameAcquisition 0: Beamforming regions: 1 for 2 events; a frame needs one region per event."},
      {"an empty region list for two events", [] { AcquisitionSequence({frameWithRegionCount(2, 0)}); },
       "FrameAcquisition 0: Beamforming regions: 0 for 2 events; a frame needs one region per event."},
      {"two regions for three events in the second frame",
       [] { AcquisitionSequence({frame(1, 1), frameWithRegionCount(3, 2)}); },
       "FrameAcquisition 1: Beamforming regions: 2 for 3 events; a frame needs one region per event."},
      {"three regions for two events, repeated",
       [] { AcquisitionSequence({frameWithRegionCount(2, 3)}, {2}, {AcquisitionSequence::RepeatEachEvent}, {{}}); },
       "FrameAcquisition 0: Beamforming regions: 3 for 2 events; a frame needs one region per event."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Every message carries the class prefix added here.
    expectFailure(c.build, std::string("AcquisitionSequence: ") + c.message);
  }
}

TEST(AcquisitionSequence, AcceptedEdges) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // An unset value, 0, -0 and NaN are accepted; only a delay below zero is refused, and neither -0
  // nor NaN is below zero.
  for (std::optional<double> delay : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-0.0),
                                      std::optional<double>(nan)})
    EXPECT_NO_THROW(AcquisitionSequence({frame(1, 1)}, Order{{0, 0}}, Delays{delay}));
  // Frames may be covered a different number of times; a frame without events passes.
  EXPECT_NO_THROW(AcquisitionSequence({frame(1, 1), frame(1, 2), frame(0, 0)}, Order{{0, 0}, {1, 0}, {1, 0}}, Delays(3)));
}

TEST(AcquisitionSequence, FromAnEventToFrameMapping) {
  auto const t = Valdoran::Test::linear128();
  // The mapping {0, 1, 0, 1} puts events 0 and 2 into frame 0 and events 1 and 3 into frame 1,
  // keeping their order. The event order names each event at its input position, so the execution
  // order is the input order and each event keeps its own delay.
  AcquisitionSequence s(t, {event(0), event(1), event(2), event(3)}, {0, 1, 0, 1}, {{}, 1e-3, {}, 2e-3});
  ASSERT_EQ(s.numFrameAcquisitions(), 2);
  EXPECT_EQ(tags(s.frameAcquisitions()[0].events()), (std::vector<double>{0, 2}));
  EXPECT_EQ(tags(s.frameAcquisitions()[1].events()), (std::vector<double>{1, 3}));
  EXPECT_EQ(s.eventOrder(), (Order{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(s.interEventDelays(), (Delays{{}, 1e-3, {}, 2e-3}));
  EXPECT_EQ(tags(s.eventsInExecutionOrder()), (std::vector<double>{0, 1, 2, 3}));
}

TEST(AcquisitionSequence, EffectiveFrameAcquisition) {
  using M = AcquisitionSequence;
  AcquisitionSequence s({frameWithRegions(2, 10), frame(1, 30)}, {2, 1}, {M::RepeatEachEvent, M::RepeatEachEvent},
                        {{}, {}});
  // Each event of frame 0 is repeated twice in a row, and its region is repeated with it: x = 10,
  // 10, 11, 11.
  FrameAcquisition const effective = s.effectiveFrameAcquisition(0);
  EXPECT_EQ(tags(effective.events()), (std::vector<double>{10, 10, 11, 11}));
  ASSERT_NE(effective.rois(), nullptr);
  ASSERT_EQ(effective.rois()->size(), 4);
  double const expectedX[] = {10, 10, 11, 11};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(effective.rois()->roi(k).points()[0].x(), expectedX[k]);
  EXPECT_EQ(effective.transducer(), s.transducer());
  // A frame without regions stays without them.
  EXPECT_EQ(s.effectiveFrameAcquisition(1).rois(), nullptr);

  try {
    // The count itself is already out of range; -1 is out of range as well.
    s.effectiveFrameAcquisition(s.numFrameAcquisitions());
    ADD_FAILURE();
  } catch (std::out_of_range const& e) {
    EXPECT_STREQ(e.what(), "AcquisitionSequence: Acquisition index out of range.");
  }
  try {
    s.frameAcquisitionEventsInExecutionOrder(-1);
    ADD_FAILURE();
  } catch (std::out_of_range const& e) {
    EXPECT_STREQ(e.what(), "AcquisitionSequence: Frame index out of range.");
  }

  // Fewer regions than the order needs, given through the accessors, which
  // check nothing (a sequence so made is refused by its check).
  AcquisitionSequence changed({frameWithRegions(2, 10)});
  BeamformingRois one;
  one.add(Geometry::Polygon2D({{0, 0}, {0, 1}}));
  *changed.frameAcquisitions()[0].rois() = one;
  EXPECT_THROW(changed.effectiveFrameAcquisition(0), std::invalid_argument);
}

TEST(AcquisitionSequence, CopyAndMove) {
  AcquisitionSequence const s({frame(2, 10)});
  AcquisitionSequence copy(s);
  EXPECT_EQ(copy, s);
  AcquisitionSequence target({frame(1, 50)});
  // Copy assignment, then self-assignment, keeps the value.
  target = s;
  EXPECT_EQ(target, s);
  auto& alias = target;
  target = alias;
  EXPECT_EQ(target, s);

  AcquisitionSequence empty;
  // Assigning an empty sequence throws, yet the target is left empty.
  expectFailure([&] { target = empty; }, "AcquisitionSequence: The list of FrameAcquisitions must not be empty.");
  EXPECT_EQ(target.numFrameAcquisitions(), 0);  // the copies were taken before the check

  AcquisitionSequence source(s);
  // A moved-from sequence has no frames, no events and no delays.
  AcquisitionSequence moved(std::move(source));
  EXPECT_EQ(moved, s);
  EXPECT_EQ(source.numFrameAcquisitions(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.numEvents(), 0);
  target = std::move(moved);
  EXPECT_EQ(target, s);
  EXPECT_TRUE(moved.interEventDelays().empty());  // NOLINT(bugprone-use-after-move)
  auto& self = target;
  // Self move-assignment keeps the value.
  target = std::move(self);
  EXPECT_EQ(target, s);
}

TEST(AcquisitionSequence, Equality) {
  AcquisitionSequence const a({frame(1, 1)}, Order{{0, 0}}, Delays{{}});
  // An unset delay and a delay of 0 are different sequences.
  EXPECT_NE(a, AcquisitionSequence({frame(1, 1)}, Order{{0, 0}}, Delays{0.0}));
  EXPECT_EQ(a, AcquisitionSequence({frame(1, 1)}, Order{{0, 0}}, Delays{{}}));
  EXPECT_NE(a, AcquisitionSequence({frame(1, 2)}, Order{{0, 0}}, Delays{{}}));
  double const nan = std::numeric_limits<double>::quiet_NaN();
  AcquisitionSequence const withNan({frame(1, 1)}, Order{{0, 0}}, Delays{nan});
  // NaN never equals itself, so a sequence holding a NaN delay is unequal to itself.
  EXPECT_NE(withNan, withNan);
}

TEST(AcquisitionSequence, StoredFormRoundTrips) {
  using M = AcquisitionSequence;
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // Frame 0 gives 2 events, repeated as a whole frame twice (4 entries), and frame 1 gives 3
  // events once, 7 entries in all.
  AcquisitionSequence const s({FrameAcquisition(Valdoran::Test::linear128(), Valdoran::Test::planeWaveRecord(1, 2, 0.2)),
                               frameWithRegions(3, 20)},
                              {2, 1}, {M::RepeatWholeFrame, M::RepeatEachEvent}, {nan, 5e-5});
  Properties const stored = Valdoran::Test::throughXml(s);
  EXPECT_EQ(stored.subPropertiesList("frameAcquisitions").size(), 2u);
  EXPECT_EQ(stored.subPropertiesList("eventOrder").size(), 7u);
  AcquisitionSequence restored;
  Log::Capture log;
  restored.configure(&stored);
  EXPECT_EQ(log.count(), 0u);
  // The NaN delay comes back as unset on frame 0's four entries, and 5e-5 stays on frame 1's
  // three.
  EXPECT_EQ(restored, AcquisitionSequence(s.frameAcquisitions(), s.eventOrder(),
                                          Delays{{}, {}, {}, {}, 5e-5, 5e-5, 5e-5}));

  // Writing again into the same block replaces the earlier lists.
  Properties p = stored;
  // The second write leaves one frame and one order entry, not the earlier lists plus new ones.
  AcquisitionSequence({frame(1, 1)}).configuration(&p);
  EXPECT_EQ(p.subPropertiesList("frameAcquisitions").size(), 1u);
  EXPECT_EQ(p.subPropertiesList("eventOrder").size(), 1u);
}

TEST(AcquisitionSequence, ConfigureLeavesTheSequenceWithoutBothListsAlone) {
  AcquisitionSequence const before({frame(1, 1)});
  Properties p;
  // The block holds frame acquisitions but no event order.
  frame(1, 5).configuration(p.addSubProperties("frameAcquisitions"));
  AcquisitionSequence s = before;
  Log::Capture log;
  s.configure(&p);
  // A null block is ignored as well.
  s.configure(nullptr);
  EXPECT_EQ(s, before);
  EXPECT_EQ(log.count(), 0u);
}

TEST(AcquisitionSequence, AnInconsistentStoredSequenceIsRefusedWithAWarningAndTheHeldOneStays) {
  struct Case {
    char const* name;
    std::function<void(Properties&)> spoil;
    char const* message;
  };
  Case const cases[] = {
      {"no delays", [](Properties& p) { p.removeParam("interEventDelays"); },
       "AcquisitionSequence: The size of interEventDelays must match the size of eventOrder."},
      {"missing index", [](Properties& p) { p.subProperties("eventOrder")->removeParam("eventIndex"); },
       "AcquisitionSequence: Invalid event index in event order."},
      {"negative delay", [](Properties& p) { p.setParam("interEventDelays", std::vector<double>{-1.0, 0.0}); },
       "AcquisitionSequence: Inter event delays must be non-negative if specified."},
  };
  AcquisitionSequence const before({frame(3, 7)});
  for (auto const& c : cases) {
    // Each case spoils a valid stored form of one frame with two events, whose delay list has two
    // entries.
    Properties p = Valdoran::Test::throughXml(AcquisitionSequence({frame(2, 1)}));
    c.spoil(p);
    AcquisitionSequence s = before;
    Log::Capture log;
    s.configure(&p);
    // The message in its own words; that the held sequence stays, apart.
    auto const entries = log.entries();
    // A warning carrying the construction message, then an informational entry saying the held
    // sequence stays.
    ASSERT_EQ(entries.size(), 2u) << c.name;
    EXPECT_EQ(entries[0].level, Log::Warning) << c.name;
    EXPECT_EQ(entries[0].category, "AcquisitionSequence") << c.name;
    EXPECT_EQ(entries[0].message, std::string("AcquisitionSequence configuration is inconsistent: ") + c.message)
        << c.name;
    EXPECT_EQ(entries[1].level, Log::Info) << c.name;
    EXPECT_EQ(entries[1].category, "AcquisitionSequence") << c.name;
    EXPECT_EQ(entries[1].message, "The stored sequence was refused; the sequence is left as it was") << c.name;
    EXPECT_EQ(s, before) << c.name;

    AcquisitionSequence fresh;
    fresh.configure(&p);
    // A default sequence that refuses a stored form stays empty.
    EXPECT_EQ(fresh.numFrameAcquisitions(), 0) << c.name;
    EXPECT_EQ(fresh.numEvents(), 0) << c.name;
  }
}

/// Stored forms the previous version could write, on transducers now beyond
/// the limits (a pitch of 0.1 um, a convex arc of 1.2 turns), and a bad frame
/// among good ones, malformed region lists included (which once threw out of
/// `configure`): the stored sequence is refused whole and the held one stays,
/// so that its holder does not write an empty sequence back over what was
/// stored. One warning names the frame and the reason.
TEST(AcquisitionSequence, AStoredSequenceWithARefusedFrameIsRefusedWholeAndTheHeldOneStays) {
  using Frames = std::vector<Properties*>;
  // The sequence to store, a spoiler applied to its stored frame blocks, the index of the frame
  // the warning must name, and the reason it must give.
  struct Case {
    char const* name;
    AcquisitionSequence written;
    std::function<void(Frames const&)> spoil;
    int frame;
    char const* reason;
  };
  // Sets one transducer parameter on every stored frame.
  auto everyTransducer = [](char const* key, double value) {
    return [=](Frames const& frames) {
      for (auto* f : frames) f->subProperties("transducer")->setParam(key, value);
    };
  };
  // Overwrites the "points" of the second region of frame `f`.
  auto secondRegionOfFrame = [](std::size_t f, char const* points) {
    return [=](Frames const& frames) {
      frames[f]->subProperties("beamformingRois")->subPropertiesList("rois")[1]->setParam("points", points);
    };
  };
  // Keeps only the first `kept` stored regions of frame `f`.
  auto regionsOfFrame = [](std::size_t f, std::size_t kept) {
    return [=](Frames const& frames) { Valdoran::Test::keepStoredRegions(*frames[f], kept); };
  };
  Transducer const convex = Transducer::createConvex(64, 0.3, 10.0);
  // 64 elements span 63 pitches, and the arc angle is arc length over radius. A pitch of 1.2 × 2π
  // × 10 / 63 ≈ 1.1968 mm gives 1.2 turns, ≈ 7.5398 rad, as the message shows.
  double const pitchOf1Point2Turns = 1.2 * 2.0 * M_PI * 10.0 / 63.0;
  // When every frame is spoilt, frame 0 is named: the first refused frame is reported. Region
  // messages count against that frame's own regions, for example "1 of 3" in a three-region frame.
  Case const cases[] = {
      {"pitch of 0.1 um", AcquisitionSequence({frame(2, 1), frame(3, 10)}), everyTransducer("pitch", 1e-4), 0,
       "The \"transducer\" block was refused: Pitch 0.0001 mm is invalid: it must be a finite number in [0.001, 100] "
       "mm."},
      {"arc of 1.2 turns",
       AcquisitionSequence({FrameAcquisition(convex, Valdoran::Test::focusedRecord(4)), frame(2, 1, convex)}),
       everyTransducer("pitch", pitchOf1Point2Turns), 0,
       "The \"transducer\" block was refused: Arc 7.5398223686155035 rad of 64 elements at pitch 1.1967972013675403 "
       "mm on a radius of curvature of 10 mm is invalid: it must be at most one turn, 6.283185307179586 rad."},
      {"event without its receive half in the middle frame",
       AcquisitionSequence({frame(1, 1), frame(2, 10), frame(1, 20)}),
       [](Frames const& frames) { frames[1]->subPropertiesList("events")[1]->removeSubProperties("receive"); }, 1,
       "An \"events\" block lacks its \"transmit\" or \"receive\" sub-block during configure"},
      {"unknown geometry in the last frame", AcquisitionSequence({frame(1, 1), frame(2, 10), frame(1, 20)}),
       [](Frames const& frames) {
         frames[2]->subProperties("frameGeometry")->addSubProperties("geometry")->setParam("type", std::string("spiral"));
       },
       2, "The \"frameGeometry\" block was refused: Unknown frame geometry type spiral during configure"},
      {"record outside the bounds without events in the last frame",
       AcquisitionSequence({frame(1, 1), FrameAcquisition(Valdoran::Test::linear128(), Valdoran::Test::focusedRecord(4))}),
       [](Frames const& frames) { frames[1]->setParam("numberFocusedBeamsTotal", 0); }, 1,
       "Incomplete properties during configure: Invalid frame parameters: numberFocusedBeamsTotal 0 lies outside [1, "
       "4096]"},
      {"region of an odd count of coordinates", AcquisitionSequence({frameWithRegions(2, 1), frameWithRegions(3, 10)}),
       secondRegionOfFrame(1, "1 2 3"), 1,
       "The \"beamformingRois\" block was refused: Beamforming region 1 of 3: \"points\" is missing or not a list of "
       "2-D vectors"},
      {"region of words", AcquisitionSequence({frameWithRegions(2, 1), frameWithRegions(3, 10)}),
       secondRegionOfFrame(0, "x y z w"), 0,
       "The \"beamformingRois\" block was refused: Beamforming region 1 of 2: \"points\" is missing or not a list of "
       "2-D vectors"},
      {"region without points", AcquisitionSequence({frameWithRegions(2, 1)}),
       [](Frames const& frames) {
         frames[0]->subProperties("beamformingRois")->subPropertiesList("rois")[1]->removeParam("points");
       },
       0,
       "The \"beamformingRois\" block was refused: Beamforming region 1 of 2: \"points\" is missing or not a list of "
       "2-D vectors"},
      {"region vertex at infinity", AcquisitionSequence({frameWithRegions(2, 1), frameWithRegions(3, 10)}),
       secondRegionOfFrame(1, "inf 0 0 1 2 2"), 1,
       "The \"beamformingRois\" block was refused: Beamforming region 1 of 3: vertex 0 (inf, 0) is not finite"},
      {"region of one vertex", AcquisitionSequence({frameWithRegions(2, 1)}), secondRegionOfFrame(0, "1 2"), 0,
       "The \"beamformingRois\" block was refused: Beamforming region 1 of 2: a single vertex is neither a scan line "
       "(2 vertices) nor a region (3 or more)"},
      {"one region for two events", AcquisitionSequence({frameWithRegions(2, 1)}), regionsOfFrame(0, 1), 0,
       "The \"beamformingRois\" block was refused: Beamforming regions: 1 for 2 events; a frame needs one region per "
       "event"},
      {"an empty region block for two events", AcquisitionSequence({frameWithRegions(2, 1), frameWithRegions(3, 10)}),
       regionsOfFrame(0, 0), 0,
       "The \"beamformingRois\" block was refused: Beamforming regions: 0 for 2 events; a frame needs one region per "
       "event"},
      {"two regions for three events", AcquisitionSequence({frameWithRegions(2, 1), frameWithRegions(3, 10)}),
       regionsOfFrame(1, 2), 1,
       "The \"beamformingRois\" block was refused: Beamforming regions: 2 for 3 events; a frame needs one region per "
       "event"},
  };
  // Differs from every written sequence, so a partial read would show.
  AcquisitionSequence const before({frame(2, 30), frame(1, 40)});
  for (auto const& c : cases) {
    Properties p = Valdoran::Test::throughXml(c.written);
    c.spoil(p.subPropertiesList("frameAcquisitions"));
    AcquisitionSequence s = before;
    Log::Capture log;
    // A refused frame does not throw out of `configure`. It yields exactly one warning, in the
    // form "frame acquisition F of N: reason; the sequence is left as it was".
    EXPECT_NO_THROW(s.configure(&p)) << c.name;
    EXPECT_EQ(s, before) << c.name;
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 1u) << c.name << ": " << (entries.empty() ? "" : entries[0].message);
    EXPECT_EQ(entries[0].level, Log::Warning) << c.name;
    EXPECT_EQ(entries[0].category, "AcquisitionSequence") << c.name;
    EXPECT_EQ(entries[0].message, "AcquisitionSequence configuration refused: frame acquisition " +
                                      std::to_string(c.frame) + " of " +
                                      std::to_string(c.written.numFrameAcquisitions()) + ": " + c.reason +
                                      "; the sequence is left as it was")
        << c.name;

    // The unspoilt form is taken whole.
    Properties const good = Valdoran::Test::throughXml(c.written);
    // The same object then takes the unspoilt form whole: the refusal leaves nothing behind that
    // blocks a later read.
    s.configure(&good);
    EXPECT_EQ(s, c.written) << c.name;
  }
}

/// Reading a frame acquisition generates it: a stored sequence of thousands
/// would keep the reader busy for many seconds.
TEST(AcquisitionSequence, ASequenceOfTooManyFrameAcquisitionsIsNeitherMadeNorReadFromItsStoredForm) {
  int const maximum = AcquisitionLimits::MaximumFrameAcquisitions;
  // Maximum frames of one event each; the bound itself must be read back.
  std::vector<FrameAcquisition> const frames(static_cast<std::size_t>(maximum), frame(1, 1));
  Properties p = Valdoran::Test::throughXml(AcquisitionSequence(frames));
  AcquisitionSequence s;
  s.configure(&p);
  EXPECT_EQ(s.numFrameAcquisitions(), maximum) << "the bound itself is read";

  // Nor can a longer one be made, which could be stored but not read back.
  std::vector<FrameAcquisition> tooMany = frames;
  tooMany.push_back(frame(1, 1));
  EXPECT_THROW(static_cast<void>(AcquisitionSequence(tooMany)), std::invalid_argument);

  // One more, and none is read.
  frame(1, 1).configuration(p.addSubProperties("frameAcquisitions"));
  AcquisitionSequence const before({frame(2, 9)});
  s = before;
  Log::Capture log(Log::Warning);
  EXPECT_NO_THROW(s.configure(&p));
  EXPECT_EQ(s, before);
  EXPECT_TRUE(log.contains(Log::Warning,
                           "AcquisitionSequence configuration holds " + std::to_string(maximum + 1) +
                               " frame acquisitions, more than " + std::to_string(maximum) +
                               "; the sequence is left as it was",
                           "AcquisitionSequence"));
}

/// The stored compact form of a frame of `beams` focused beams on a linear
/// array of `elements` elements, written by hand: writing through
/// `configuration` would generate the frame first. The beams use the whole
/// array, whose aperture needs no search for the nearest elements.
void addFocusedFrame(Properties& sequence, int elements, int beams) {
  // Writes the compact record of a focused frame; transmit and receive apertures both cover every
  // element.
  Properties* block = sequence.addSubProperties("frameAcquisitions");
  Transducer::createLinear(elements, 0.3).configuration(block->addSubProperties("transducer"));
  auto r = Valdoran::Test::focusedRecord(beams);
  r.maxTransmitAperture = r.maxReceiveAperture = elements;
  block->setParam("eventType", r.eventType);
  block->setParam("endDepth", r.endDepth);
  block->setParam("pulseFrequency", r.pulseFrequency);
  block->setParam("pulseLength", r.pulseLength);
  block->setParam("speedOfSound", r.speedOfSound);
  block->setParam("maxTransmitAperture", r.maxTransmitAperture);
  block->setParam("maxReceiveAperture", r.maxReceiveAperture);
  block->setParam("receiveSamplingFrequency", r.receiveSamplingFrequency);
  block->setParam("focalDepth", r.focused.focalDepth);
  block->setParam("steeringAngle", r.focused.steeringAngle);
  block->setParam("numberFocusedBeamsTotal", r.focused.numberFocusedBeamsTotal);
}

/// Frames each within the bounds of a frame may still sum to more than
/// reading should generate: the sum is checked before any frame is read.
TEST(AcquisitionSequence, AStoredSequenceGeneratingTooManyEventElementsIsRefusedBeforeAnyIsRead) {
  long long const maximum = AcquisitionLimits::MaximumSequenceEventElements;
  // Frames of 1024 beams on 1024 elements: the bound after 16 of them.
  int const side = 1024;
  // Each frame generates 1024 beams × 1024 elements = 1,048,576 event elements; the integer
  // quotient is the largest frame count that stays within the sum.
  int const atTheBound = static_cast<int>(maximum / (static_cast<long long>(side) * side));
  ASSERT_LE(atTheBound, AcquisitionLimits::MaximumFrameAcquisitions);
  // Stores `frames` full frames and, when `extraBeams` is positive, one more of that many beams.
  // The event order names every event once, frame by frame, with one zero delay per entry.
  auto stored = [&](int frames, int extraBeams) {
    Properties p;
    for (int f = 0; f < frames; ++f) addFocusedFrame(p, side, side);
    if (extraBeams > 0) addFocusedFrame(p, side, extraBeams);
    int entries = 0;
    // The pass with f == frames adds the extra frame's entries, and none when `extraBeams` is 0.
    for (int f = 0; f <= frames; ++f) {
      for (int e = 0; e < (f < frames ? side : extraBeams); ++e, ++entries) {
        Properties* entry = p.addSubProperties("eventOrder");
        entry->setParam("acquisitionIndex", f);
        entry->setParam("eventIndex", e);
      }
    }
    p.setParam("interEventDelays", std::vector<double>(static_cast<std::size_t>(entries), 0.0));
    return p;
  };
  Properties const atTheBoundStored = stored(atTheBound, 0);
  AcquisitionSequence read;
  read.configure(&atTheBoundStored);
  EXPECT_EQ(read.numFrameAcquisitions(), atTheBound) << "the bound itself is read";
  EXPECT_EQ(read.numEvents(), atTheBound * side);

  Properties const tooMany = stored(atTheBound, 1);
  // One beam on 1024 elements adds 1024 event elements, so the total exceeds the bound by `side`.
  EXPECT_EQ(FrameAcquisition::generatedEventElements(*tooMany.subPropertiesList("frameAcquisitions").back()), side);

  AcquisitionSequence const before({frame(2, 9)});
  AcquisitionSequence s = before;
  Log::Capture log;
  EXPECT_NO_THROW(s.configure(&tooMany));
  EXPECT_EQ(s, before);
  EXPECT_TRUE(log.contains(Log::Warning,
                           "AcquisitionSequence configuration generates " + std::to_string(maximum + side) +
                               " events x elements, more than " + std::to_string(maximum) +
                               "; the sequence is left as it was",
                           "AcquisitionSequence"));
  // The sum is refused before any frame is read, so no frame adds a message of its own.
  EXPECT_EQ(log.entries().size(), 1U) << "nothing else was read";

  // Nor can such a sequence be made, which could be stored but not read back.
  auto record = Valdoran::Test::focusedRecord(side);
  record.maxTransmitAperture = record.maxReceiveAperture = side;
  FrameAcquisition const generated(Transducer::createLinear(side, 0.3), record);
  std::vector<FrameAcquisition> frames(static_cast<std::size_t>(atTheBound), generated);
  EXPECT_NO_THROW(static_cast<void>(AcquisitionSequence(frames)));
  record.focused.numberFocusedBeamsTotal = 1;
  frames.emplace_back(Transducer::createLinear(side, 0.3), record);
  // Adding one record-generated frame of one beam crosses the bound in construction too.
  EXPECT_THROW(static_cast<void>(AcquisitionSequence(frames)), std::invalid_argument);
  // Rebuilt from its events one by one, the frame generates nothing from a record and no longer
  // counts.
  frames.back() = FrameAcquisition(frames.back().transducer(), frames.back().events());
  EXPECT_NO_THROW(static_cast<void>(AcquisitionSequence(frames))) << "events given one by one are stored as such";
}

/// Frames that generate nothing from a record add nothing to the sum: one
/// stored event by event, or one whose record is refused.
TEST(AcquisitionSequence, OnlyFramesGeneratedFromTheirRecordCountTowardsTheEventElements) {
  Properties p = Valdoran::Test::throughXml(AcquisitionSequence({frame(3, 1)}));
  // A frame stored event by event generates nothing.
  EXPECT_EQ(FrameAcquisition::generatedEventElements(*p.subProperties("frameAcquisitions")), 0);
  addFocusedFrame(p, 64, 16);
  Properties* generated = p.subPropertiesList("frameAcquisitions").back();
  // 16 beams on 64 elements count 1024.
  EXPECT_EQ(FrameAcquisition::generatedEventElements(*generated), 64 * 16);
  // Each change below refuses one thing and the next restores it, so each zero has one cause.
  generated->setParam("numberFocusedBeamsTotal", AcquisitionLimits::MaximumEvents + 1);
  EXPECT_EQ(FrameAcquisition::generatedEventElements(*generated), 0) << "refused record";
  generated->setParam("numberFocusedBeamsTotal", 16);
  generated->subProperties("transducer")->setParam("numberElements", 1);
  EXPECT_EQ(FrameAcquisition::generatedEventElements(*generated), 0) << "refused transducer";
  generated->subProperties("transducer")->setParam("numberElements", 64);
  generated->setParam("eventType", 7);
  EXPECT_EQ(FrameAcquisition::generatedEventElements(*generated), 0) << "unknown event type";
}

}  // namespace
}  // namespace Valdoran::US
