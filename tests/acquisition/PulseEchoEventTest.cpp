/*
 * Tests the pulse-echo event model: choosing an aperture around a point, mapping elements to
 * channels, and the focused, plane-wave and diverging factories. It also covers how transmit
 * delays are calculated and the warnings logged when they are negative or lack a zero. The last
 * cases check equality, defaults, and the stored Properties/XML form, including partial blocks and
 * the optional demodulation frequency. Log::Capture collects what each call logs, so warnings and
 * errors are checked by level, text and source.
 */
#include "acquisition/PulseEchoEvent.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace Valdoran::US {
namespace {

using Aperture = std::optional<std::pair<int, int>>;

// The log is compared against these exact texts, so they must match the messages calculateDelays
// emits.
char const* const NegativeDelays = "There are negative delays, this might be unsupported by the ultrasound hardware";
char const* const NoZeroDelay = "There is no zero delay, this might lead to shift in zero time";

TEST(PulseEchoEvent, ApertureSelection) {
  auto const t = Transducer::createLinear(8, 1.0);  // x = -3.5 .. 3.5
  struct Case {
    Eigen::Vector3d point;
    int size;
    Aperture expected;
  };
  // Elements sit at x = -3.5..3.5. A point at x = 0 ties between elements 3 and 4, and an odd size
  // then extends left to (2,4). At x = 0.2, element 4 is nearest, giving (3,5). Sizes beyond 8
  // clamp to the whole array, and far points clamp to either end.
  Case const cases[] = {
      {{0, 10, 0}, 2, std::make_pair(3, 4)},  {{0, 10, 0}, 3, std::make_pair(2, 4)},
      {{0.2, 10, 0}, 3, std::make_pair(3, 5)}, {{0, 10, 0}, 8, std::make_pair(0, 7)},
      {{0, 10, 0}, 20, std::make_pair(0, 7)}, {{-50, 0, 0}, 3, std::make_pair(0, 2)},
      {{50, 0, 0}, 3, std::make_pair(5, 7)},
  };
  for (auto const& c : cases) EXPECT_EQ(calculateAperture(t, c.point, c.size), c.expected) << c.point.transpose() << " " << c.size;

  // An array with no elements yields the empty range (0,-1) rather than nullopt.
  EXPECT_EQ(calculateAperture(Transducer(), {0, 0, 0}, 4), std::make_pair(0, -1));
  // Only a non-positive size gives nullopt, and it logs an error from PulseEchoEvent.
  for (int size : {0, -3}) {
    Log::Capture log;
    EXPECT_EQ(calculateAperture(t, {0, 10, 0}, size), std::nullopt);
    EXPECT_TRUE(log.contains(Log::Error, "empty aperture requested", "PulseEchoEvent"));
  }
  // A point that is not a number still yields an aperture inside the array.
  EXPECT_EQ(calculateAperture(t, {std::nan(""), 0, 0}, 3), std::make_pair(0, 2));
}

TEST(PulseEchoEvent, ElementToChannelMapping) {
  // Element indices at or past the channel count wrap modulo it: 64 and 65 become 0 and 1.
  EXPECT_EQ(calculateElementToChannelMapping(62, 65, 64), (std::vector<int>{62, 63, 0, 1}));
  EXPECT_EQ(calculateElementToChannelMapping(5, 4, 64), std::vector<int>{});
  // Negative element indices are passed through unwrapped.
  EXPECT_EQ(calculateElementToChannelMapping(-2, 1, 3), (std::vector<int>{-2, -1, 0, 1}));
  // A last element more than one below the first is a length error, while last = first - 1 is
  // merely empty.
  EXPECT_THROW(calculateElementToChannelMapping(5, 2, 64), std::length_error);
  EXPECT_THROW(calculateElementToChannelMapping(0, 3, 0), std::invalid_argument);
}

TEST(PulseEchoEvent, FactoriesAndTheirDelays) {
  auto const t = Transducer::createLinear(4, 1.0);  // x = -1.5, -0.5, 0.5, 1.5
  Eigen::Vector3d const origin = Eigen::Vector3d::Zero();
  struct Case {
    char const* name;
    PulseEchoEvent event;
    EventType type;
    Eigen::Vector3d fiducial;
    Eigen::Vector3d timeZeroPoint;
    std::vector<double> delays;
  };
  double const angle = 0.174533;
  // Delays with c = 1.54e6 are as follows. Focused at 20 mm: outer paths of sqrt(2.25 + 400) and
  // inner paths of sqrt(0.25 + 400) differ by 0.0499 mm, so inner elements wait 3.24e-8 s. At 10
  // degrees, each 1 mm step adds sin(angle) / c = 1.128e-7 s. Diverging from 10 mm behind the
  // array, the outer elements wait 0.0994 / c = 6.45e-8 s. Time zero is the element that fires
  // first.
  Case const cases[] = {
      {"focused", PulseEchoEvent::createFocused(t, origin, {0, 20, 0}, 4, 4), EventType::Focused, {0, 20, 0},
       {-1.5, 0, 0}, {0, 3.2417e-8, 3.2417e-8, 0}},
      {"plane wave 10 degrees", PulseEchoEvent::createPlaneWave(t, origin, angle, 4, 4), EventType::PlaneWave,
       {std::sin(angle), std::cos(angle), 0}, {-1.5, 0, 0}, {0, 1.1276e-7, 2.2552e-7, 3.3828e-7}},
      {"plane wave 0 degrees", PulseEchoEvent::createPlaneWave(t, origin, 0.0, 4, 4), EventType::PlaneWave, {0, 1, 0},
       {-1.5, 0, 0}, {0, 0, 0, 0}},
      {"diverging", PulseEchoEvent::createDivergingWave(t, origin, {0, -10, 0}, 4, 4), EventType::DivergingWave,
       {0, -10, 0}, {-0.5, 0, 0}, {6.4534e-8, 0, 0, 6.4534e-8}},
  };
  // Each case is copied because the array is const and the speed of sound must be set before
  // calculating delays.
  for (auto c : cases) {
    auto& e = c.event;
    EXPECT_EQ(e.transmit.eventType, c.type) << c.name;
    EXPECT_TRUE(e.transmit.waveFiducial.isApprox(c.fiducial)) << c.name;
    EXPECT_EQ(e.transmit.waveStart, origin) << c.name;
    EXPECT_EQ(e.transmit.timeZeroPoint, c.timeZeroPoint) << c.name;
    EXPECT_EQ(e.transmit.apertureFirst, 0);
    EXPECT_EQ(e.transmit.apertureLast, 3);
    EXPECT_EQ(e.receive.apertureFirst, 0);
    EXPECT_EQ(e.receive.apertureLast, 3);
    EXPECT_EQ(e.receive.elementToChannelMapping, (std::vector<int>{0, 1, 2, 3})) << c.name;
    // The factories leave pulse and sampling frequencies at zero for the caller to fill in.
    EXPECT_EQ(e.transmit.pulseFrequency, 0.0);
    EXPECT_EQ(e.receive.samplingFrequency, 0.0);
    e.transmit.speedOfSound = 1.54e6;
    Log::Capture log;
    auto const delays = e.transmit.calculateDelays(t);
    EXPECT_EQ(log.count(), 0u) << c.name;
    ASSERT_EQ(delays.size(), c.delays.size()) << c.name;
    for (std::size_t i = 0; i < delays.size(); ++i) EXPECT_NEAR(delays[i], c.delays[i], 1e-11) << c.name << " " << i;
  }
}

TEST(PulseEchoEvent, FactoryFailsForAnEmptyAperture) {
  auto const t = Transducer::createLinear(4, 1.0);
  Log::Capture log;
  // With a size of zero, the factory throws bad_optional_access on the empty aperture after the
  // error is logged.
  EXPECT_THROW(PulseEchoEvent::createFocused(t, {0, 0, 0}, {0, 20, 0}, 0, 4), std::bad_optional_access);
  EXPECT_TRUE(log.contains(Log::Error, "empty aperture requested"));
  EXPECT_THROW(PulseEchoEvent::createPlaneWave(t, {0, 0, 0}, 0.0, 4, -1), std::bad_optional_access);
}

TEST(PulseEchoEvent, FocusedEventOnAnArrayWithoutElementsKeepsTheOrigin) {
  // Without elements, the aperture is empty and no element can replace the origin as time zero.
  auto const e = PulseEchoEvent::createFocused(Transducer(), {0, 0, 0}, {0, 20, 0}, 4, 4);
  EXPECT_EQ(e.transmit.apertureLast, -1);
  EXPECT_EQ(e.transmit.timeZeroPoint, Eigen::Vector3d::Zero());
  EXPECT_TRUE(e.receive.elementToChannelMapping.empty());
}

TEST(PulseEchoEvent, DelayWarnings) {
  auto const two = Transducer::createLinear(2, 1.0);  // x = -0.5, 0.5
  auto planeWave = [&](double speed) {
    PulseEchoEvent::Transmit tx;
    tx.eventType = EventType::PlaneWave;
    tx.apertureFirst = 0;
    tx.apertureLast = 0;
    tx.waveFiducial = {1, 0, 0};
    // Only element 0 is active. Its delay is -1 mm / speed because time zero lies one
    // wave-direction step ahead of it.
    tx.timeZeroPoint = Eigen::Vector3d(-0.5, 0, 0) + tx.waveFiducial;  // one millimetre ahead of element 0
    tx.speedOfSound = speed;
    return tx;
  };
  {
    Log::Capture log;
    // A magnitude as tiny as 1e-21 s is snapped to a positive zero, so neither warning fires.
    auto const delays = planeWave(1e21).calculateDelays(two);  // -1e-21 s
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], 0.0);
    EXPECT_FALSE(std::signbit(delays[0]));
    EXPECT_EQ(log.count(), 0u);
  }
  {
    Log::Capture log;
    // At -1e-12 s the delay is kept and reported as negative, yet it still counts as a zero for
    // the second warning.
    auto const delays = planeWave(1e12).calculateDelays(two);  // -1e-12 s
    EXPECT_DOUBLE_EQ(delays.at(0), -1e-12);
    EXPECT_TRUE(log.contains(Log::Warning, NegativeDelays, "PulseEchoEvent"));
    EXPECT_FALSE(log.contains(Log::Warning, NoZeroDelay));
  }
  {
    PulseEchoEvent::Transmit tx;
    // An unknown event type produces no delays at all, which triggers only the missing-zero
    // warning.
    tx.eventType = static_cast<EventType>(7);
    tx.apertureFirst = 0;
    tx.apertureLast = 1;
    Log::Capture log;
    EXPECT_TRUE(tx.calculateDelays(two).empty());
    EXPECT_TRUE(log.contains(Log::Warning, NoZeroDelay, "PulseEchoEvent"));
  }
  {
    auto const t = Transducer::createLinear(4, 1.0);
    auto e = PulseEchoEvent::createFocused(t, {0, 0, 0}, {0, 20, 0}, 4, 4);
    e.transmit.speedOfSound = 1.54e6;
    // Using element 1 as time zero lets element 0 fire before it, so its delay goes negative while
    // a zero still exists.
    e.transmit.timeZeroPoint = t.elementPositions()[1];  // nearest the focus
    Log::Capture log;
    auto const delays = e.transmit.calculateDelays(t);
    EXPECT_EQ(delays[1], 0.0);
    EXPECT_LT(delays[0], 0.0);
    EXPECT_TRUE(log.contains(Log::Warning, NegativeDelays));
    EXPECT_FALSE(log.contains(Log::Warning, NoZeroDelay));
    auto const entries = log.entries();
    EXPECT_EQ(entries.size(), 1u);
  }
  {
    // Both warnings, negative first.
    PulseEchoEvent::Transmit tx = planeWave(1e3);
    Log::Capture log;
    // At speed 1e3 the delay is -1e-3 s, which is both negative and too far from zero.
    tx.calculateDelays(two);
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, NegativeDelays);
    EXPECT_EQ(entries[1].message, NoZeroDelay);
  }
}

TEST(PulseEchoEvent, DelaysRefuseAnApertureOutsideTheTransducer) {
  auto const t = Transducer::createLinear(4, 1.0);
  PulseEchoEvent::Transmit tx;
  tx.speedOfSound = 1.54e6;
  tx.apertureFirst = 2;
  // Index 4 lies past the last element of a 4-element array, as index -1 below lies before the
  // first.
  tx.apertureLast = 4;
  EXPECT_THROW(tx.calculateDelays(t), std::out_of_range);
  tx.apertureFirst = -1;
  tx.apertureLast = 1;
  EXPECT_THROW(tx.calculateDelays(t), std::out_of_range);
  tx.apertureFirst = 3;
  tx.apertureLast = 1;
  EXPECT_THROW(tx.calculateDelays(t), std::length_error);
  tx.apertureFirst = 0;
  tx.apertureLast = -1;
  // An empty aperture on an empty array is accepted and gives no delays.
  EXPECT_TRUE(tx.calculateDelays(Transducer()).empty());
}

TEST(PulseEchoEvent, Equality) {
  auto const t = Transducer::createLinear(8, 1.0);
  auto const a = PulseEchoEvent::createFocused(t, {0, 0, 0}, {0, 20, 0}, 4, 4);
  auto b = a;
  EXPECT_EQ(a, b);
  b.transmit.waveStart = {9, 9, 9};
  // Equality skips waveStart, so the round trip below checks it separately.
  EXPECT_EQ(a, b);  // the wave start is not compared
  b = a;
  b.receive.elementToChannelMapping.back() = 7;
  EXPECT_NE(a, b);
  b = a;
  b.transmit.eventType = EventType::DivergingWave;
  EXPECT_NE(a, b);
  b = a;
  b.receive.endTime = 1e-9;
  EXPECT_NE(a, b);
  b = a;
  b.transmit.pulseFrequency = std::nan("");
  // Comparing fields with == makes a NaN frequency unequal even to itself.
  EXPECT_NE(b, b);
  EXPECT_TRUE(a.clone()->equals(a));
  EXPECT_EQ(a.id(), "PulseEchoEvent");
}

TEST(PulseEchoEvent, DefaultEvent) {
  PulseEchoEvent e;
  EXPECT_EQ(e.transmit.apertureFirst, 0);
  EXPECT_EQ(e.transmit.apertureLast, -1);
  EXPECT_EQ(e.receive.apertureFirst, 0);
  EXPECT_EQ(e.receive.apertureLast, -1);
  EXPECT_EQ(e.transmit.eventType, EventType::Focused);
  EXPECT_TRUE(e.receive.elementToChannelMapping.empty());
}

TEST(PulseEchoEvent, StoredForm) {
  auto const t = Transducer::createLinear(8, 1.0);
  auto e = PulseEchoEvent::createDivergingWave(t, {0.5, 0, 0}, {0.2, -10, 0}, 6, 4);
  e.transmit.pulseFrequency = 5e6;
  e.transmit.pulseLength = 1.5;
  e.transmit.speedOfSound = 1.54e6;
  e.receive.samplingFrequency = 2e7;
  e.receive.startTime = 1e-6;
  e.receive.endTime = 7.3e-5;

  PulseEchoEvent restored;
  Valdoran::Test::restoreThroughXml(e, restored);
  EXPECT_EQ(restored, e);
  // The wave start survives storage, although operator== cannot show it.
  EXPECT_EQ(restored.transmit.waveStart, e.transmit.waveStart);

  // Writing twice into the same block keeps it readable.
  Properties p;
  e.configuration(&p);
  // A second write replaces the single transmit block rather than appending, so restoring yields
  // the default event.
  PulseEchoEvent().configuration(&p);
  EXPECT_EQ(p.subPropertiesList("transmit").size(), 1u);
  restored.configure(&p);
  EXPECT_EQ(restored, PulseEchoEvent());

  Properties onlyTransmit;
  onlyTransmit.addSubProperties("transmit")->setParam("eventType", 1);
  PulseEchoEvent unchanged = e;
  // A transmit block without a receive block is ignored entirely, eventType included.
  unchanged.configure(&onlyTransmit);
  EXPECT_EQ(unchanged, e);

  // Once both blocks exist, the event is applied. eventType 1 becomes PlaneWave, and every key
  // that is absent keeps its field.
  onlyTransmit.addSubProperties("receive");
  unchanged.configure(&onlyTransmit);
  PulseEchoEvent expected = e;
  expected.transmit.eventType = EventType::PlaneWave;
  EXPECT_EQ(unchanged, expected);
}

/// IQ data mixed down at another frequency than the pulse's say so; data
/// that do not say so fall back to the pulse frequency, and their stored form
/// stays what it was.
TEST(PulseEchoEvent, RecordedDemodulationFrequency) {
  auto const t = Transducer::createLinear(8, 1.0);
  auto plain = PulseEchoEvent::createPlaneWave(t, {0, 0, 0}, 0.1, 8, 8);
  plain.transmit.pulseFrequency = 7.6e6;
  EXPECT_FALSE(plain.receive.demodulationFrequency);
  // Without a recorded value, demodulationFrequency() falls back to the pulse frequency.
  EXPECT_EQ(plain.demodulationFrequency(), 7.6e6);

  Properties plainForm;
  plain.configuration(&plainForm);
  // An unset optional value is left out of the stored form instead of being written.
  EXPECT_FALSE(plainForm.subProperties("receive")->hasParam("demodulationFrequency"));

  auto recorded = plain;
  recorded.receive.demodulationFrequency = 6.5e6;
  EXPECT_EQ(recorded.demodulationFrequency(), 6.5e6);
  EXPECT_NE(recorded, plain);
  EXPECT_FALSE(recorded.clone()->equals(plain));
  auto nan = plain;
  nan.receive.demodulationFrequency = std::nan("");
  EXPECT_NE(nan, nan);

  PulseEchoEvent restored;
  Valdoran::Test::restoreThroughXml(recorded, restored);
  EXPECT_EQ(restored, recorded);
  EXPECT_EQ(restored.receive.demodulationFrequency, std::optional<double>(6.5e6));
  Valdoran::Test::restoreThroughXml(plain, restored);
  // The restore reuses the object that already holds 6.5e6, and the plain form has no such key.
  EXPECT_EQ(restored.receive.demodulationFrequency, std::optional<double>(6.5e6))
      << "a missing key leaves its field as it was, like every other key";
  PulseEchoEvent fresh;
  Valdoran::Test::restoreThroughXml(plain, fresh);
  EXPECT_EQ(fresh, plain);
}

}  // namespace
}  // namespace Valdoran::US
