/*
 * Checks the transducer model: where linear and convex layouts place their elements, the kind and
 * its accessors, equality within a small tolerance, configuration from properties and the errors
 * it logs, and round trips of the stored form through XML. Each configure case starts from a known
 * previous transducer, captures the log around the call and compares the result with an expected
 * transducer. A refused configuration must therefore leave every value of the previous transducer
 * in place, kind included. The round trips use throughXml and restoreThroughXml, which write the
 * stored form to XML text and read it back.
 */
#include "acquisition/Transducer.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace Valdoran::US {
namespace {

// Linear elements are expected to be centred on x = 0 at pitch spacing: with 4 elements at 0.3 the
// first sits at -(4 - 1) / 2 × 0.3 = -0.45 and each next one 0.3 further. Convex elements lie on
// an arc through the origin, one pitch / radius apart in angle. For 3 × 10 on radius 60 the outer
// ones are at ±1/6 rad, x = 60 sin(1/6) ≈ 9.95377 and y = -60 (1 - cos(1/6)) ≈ -0.83141.
TEST(Transducer, ElementPositions) {
  struct Case {
    char const* name;
    Transducer transducer;
    std::vector<Eigen::Vector3d> expected;
  };
  Case const cases[] = {
      {"linear 4 x 0.3", Transducer::createLinear(4, 0.3), {{-0.45, 0, 0}, {-0.15, 0, 0}, {0.15, 0, 0}, {0.45, 0, 0}}},
      {"linear 5 x 0.2", Transducer::createLinear(5, 0.2), {{-0.4, 0, 0}, {-0.2, 0, 0}, {0, 0, 0}, {0.2, 0, 0}, {0.4, 0, 0}}},
      {"convex 3 x 10 r 60", Transducer::createConvex(3, 10, 60), {{-9.95377, -0.83141, 0}, {0, 0, 0}, {9.95377, -0.83141, 0}}},
      {"convex 2 x 10 r 60", Transducer::createConvex(2, 10, 60), {{-4.99421, -0.20821, 0}, {4.99421, -0.20821, 0}}},
      {"no elements", Transducer::createLinear(0, 0.3), {}},
      {"default", Transducer(), {}},
  };
  // The size is asserted first so that the index loop stays in range for both vectors, and
  // positions are compared within 1e-5 mm to match the five-digit expectations.
  for (auto const& c : cases) {
    auto const positions = c.transducer.elementPositions();
    ASSERT_EQ(positions.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < positions.size(); ++i)
      EXPECT_LT((positions[i] - c.expected[i]).norm(), 1e-5)
          << c.name << " element " << i << ": " << positions[i].transpose();
  }
  // A negative element count is expected to throw std::length_error from elementPositions rather
  // than give an empty list.
  EXPECT_THROW(Transducer::createLinear(-1, 0.3).elementPositions(), std::length_error);
}

// A default transducer is linear with no elements and zero pitch. Each configure call switches the
// kind, and the radius of curvature is only present while the transducer is convex.
TEST(Transducer, KindAndAccessors) {
  Transducer t;
  EXPECT_EQ(t.numElements(), 0);
  EXPECT_EQ(t.pitch(), 0.0);
  EXPECT_TRUE(t.isLinear());
  t.configureConvex(128, 0.3, 60);
  EXPECT_TRUE(t.isConvex());
  EXPECT_EQ(t.radiusCurvature(), 60.0);
  t.configureLinear(64, 0.2);
  EXPECT_TRUE(t.isLinear());
  EXPECT_FALSE(t.radiusCurvature().has_value());
  EXPECT_EQ(t.id(), "Transducer");
}

// The equality tolerance lies between 1e-13 and 1e-11, for the pitch and for the radius. A
// different kind is unequal whichever side it is on, and a NaN pitch or radius never compares
// equal, not even to an identical transducer.
TEST(Transducer, EqualityWithinTolerance) {
  auto const base = Transducer::createLinear(128, 0.3);
  EXPECT_EQ(base, Transducer::createLinear(128, 0.3 + 1e-13));
  EXPECT_NE(base, Transducer::createLinear(128, 0.3 + 1e-11));
  EXPECT_NE(base, Transducer::createLinear(127, 0.3));
  EXPECT_NE(base, Transducer::createConvex(128, 0.3, 60));
  EXPECT_NE(Transducer::createConvex(128, 0.3, 60), base);
  EXPECT_EQ(Transducer::createConvex(128, 0.3, 60), Transducer::createConvex(128, 0.3, 60 + 1e-13));
  EXPECT_NE(Transducer::createConvex(128, 0.3, 60), Transducer::createConvex(128, 0.3, 60 + 1e-11));
  double const nan = std::nan("");
  EXPECT_NE(Transducer::createLinear(2, nan), Transducer::createLinear(2, nan));
  EXPECT_NE(Transducer::createConvex(2, 1, nan), Transducer::createConvex(2, 1, nan));
}

// The shape's points must equal the element positions exactly, not merely within a tolerance.
TEST(Transducer, ShapeRunsThroughTheElements) {
  auto const t = Transducer::createConvex(64, 0.5, 40);
  auto const shape = t.shape();
  EXPECT_EQ(shape.points(), t.elementPositions());
}

TEST(Transducer, ConfigureTakesAllValuesOrLogsAndKeepsThem) {
  auto const previous = Transducer::createConvex(32, 0.4, 50);
  struct Case {
    char const* name;
    std::function<void(Properties&)> fill;
    char const* message;  // null: accepted
    Transducer expected;
  };
  // The sentinels leave a key out: a null type, a count below -1000, or a negative pitch. Because
  // the test is !(pitch < 0), a NaN pitch is still written, which the "pitch not a number" case
  // relies on. A negative pitch needs its own filler further down.
  auto set = [](char const* type, int n, double pitch) {
    return [=](Properties& p) {
      if (type) p.setParam("type", std::string(type));
      if (n >= -1000) p.setParam("numberElements", n);
      if (!(pitch < 0)) p.setParam("pitch", pitch);
    };
  };
  // A null message means configure must log nothing and take every value. Otherwise the error must
  // be logged under "Transducer" and the previous transducer kept. "too few before the type" shows
  // that the element count is checked before the type is read, and "capital type" shows that the
  // type name is matched case by case.
  Case const cases[] = {
      {"convex", [](Properties& p) {
         p.setParam("type", std::string("convex"));
         p.setParam("numberElements", 128);
         p.setParam("pitch", 0.3);
         p.setParam("radiusCurvature", 60.0);
       },
       nullptr, Transducer::createConvex(128, 0.3, 60)},
      {"linear", set("linear", 64, 0.2), nullptr, Transducer::createLinear(64, 0.2)},
      {"too few elements", set("linear", 1, 0.2), "Number of elements 1 is too low, at least 2 elements are required.",
       previous},
      {"too few before the type", set("bogus", 1, 0.2),
       "Number of elements 1 is too low, at least 2 elements are required.", previous},
      {"capital type", set("Linear", 64, 0.2), "Unknown transducer type Linear during configure", previous},
      {"convex without radius", set("convex", 64, 0.2), "Incomplete properties during configure", previous},
      {"no type", set(nullptr, 64, 0.2), "Incomplete properties during configure", previous},
      {"no count", set("linear", -2000, 0.2), "Incomplete properties during configure", previous},
      {"no pitch", set("linear", 64, -1), "Incomplete properties during configure", previous},
      // Values outside the model's bounds.
      {"pitch not a number", set("linear", 64, std::nan("")),
       "Pitch nan mm is invalid: it must be a finite number in [0.001, 100] mm.", previous},
      {"zero pitch", set("linear", 64, 0.0), "Pitch 0 mm is invalid: it must be a finite number in [0.001, 100] mm.",
       previous},
      {"a million elements", set("linear", 1000000, 0.2),
       "Number of elements 1000000 is too high, at most 4096 elements are supported.", previous},
      {"negative pitch", [](Properties& p) {
         p.setParam("type", std::string("linear"));
         p.setParam("numberElements", 64);
         p.setParam("pitch", -0.2);
       },
       "Pitch -0.2 mm is invalid: it must be a finite number in [0.001, 100] mm.", previous},
      {"radius 0", [](Properties& p) {
         p.setParam("type", std::string("convex"));
         p.setParam("numberElements", 64);
         p.setParam("pitch", 0.2);
         p.setParam("radiusCurvature", 0.0);
       },
       "Radius of curvature 0 mm is invalid: it must be a finite number in (0, 1000] mm.", previous},
      {"infinite radius", [](Properties& p) {
         p.setParam("type", std::string("convex"));
         p.setParam("numberElements", 64);
         p.setParam("pitch", 0.2);
         p.setParam("radiusCurvature", std::numeric_limits<double>::infinity());
       },
       "Radius of curvature inf mm is invalid: it must be a finite number in (0, 1000] mm.", previous},
      {"unreadable count", [](Properties& p) {
         p.setParam("type", std::string("linear"));
         p.setParam("numberElements", std::string("many"));
         p.setParam("pitch", 0.2);
       },
       "Incomplete properties during configure", previous},
  };
  // Every case starts from a copy of previous, so that a refused configure can be told apart from
  // one that reset the values.
  for (auto const& c : cases) {
    Transducer t = previous;
    Properties p;
    c.fill(p);
    Log::Capture log;
    t.configure(&p);
    if (c.message) {
      EXPECT_TRUE(log.contains(Log::Error, c.message, "Transducer")) << c.name;
    } else {
      EXPECT_EQ(log.count(), 0u) << c.name;
    }
    EXPECT_EQ(t, c.expected) << c.name;
    // The kind is compared on its own as well, so that a mismatch reports the kind itself.
    EXPECT_EQ(t.isConvex(), c.expected.isConvex()) << c.name;
  }
}

/// Elements closer than a micrometre, or an arc wound past one turn, lay
/// elements and scan lines over each other: stored forms at the bounds are
/// taken, those just beyond them refused with the value named.
TEST(Transducer, PitchAndArcStayWithinTheirBounds) {
  // Each stored form is built with the create functions and written out by configuration, so
  // values beyond the bounds reach configure exactly as stored. The arc in the messages is
  // (elements - 1) × pitch / radius. For 2 elements at pitch 2π on radius 1 that is exactly one
  // turn, and for 97 elements at 0.5 on radius 16 / 2π it is 96 × 0.5 × 2π / 16 = 6π ≈ 18.85.
  auto const previous = Transducer::createLinear(16, 0.3);
  double const turn = 2 * M_PI;
  struct Case {
    char const* name;
    Transducer stored;
    char const* message;  // null: accepted
  };
  Case const cases[] = {
      {"pitch at the minimum", Transducer::createLinear(64, 1e-3), nullptr},
      {"pitch just below the minimum", Transducer::createLinear(64, std::nextafter(1e-3, 0.0)),
       "Pitch 0.0009999999999999998 mm is invalid: it must be a finite number in [0.001, 100] mm."},
      {"pitch at the maximum", Transducer::createLinear(64, 100.0), nullptr},
      {"convex pitch just below the minimum", Transducer::createConvex(64, std::nextafter(1e-3, 0.0), 50.0),
       "Pitch 0.0009999999999999998 mm is invalid: it must be a finite number in [0.001, 100] mm."},
      {"arc of one turn", Transducer::createConvex(2, turn, 1.0), nullptr},
      {"arc just past one turn", Transducer::createConvex(2, std::nextafter(turn, 7.0), 1.0),
       "Arc 6.283185307179587 rad of 2 elements at pitch 6.283185307179587 mm on a radius of curvature of 1 mm is "
       "invalid: it must be at most one turn, 6.283185307179586 rad."},
      {"ring of elements all round", Transducer::createConvex(64, 0.5, 64 * 0.5 / turn), nullptr},
      {"arc wound three times", Transducer::createConvex(97, 0.5, 16 / turn),
       "Arc 18.84955592153876 rad of 97 elements at pitch 0.5 mm on a radius of curvature of 2.5464790894703255 mm "
       "is invalid: it must be at most one turn, 6.283185307179586 rad."},
  };
  for (auto const& c : cases) {
    Properties p;
    c.stored.configuration(&p);
    Transducer t = previous;
    Log::Capture log;
    t.configure(&p);
    if (c.message) {
      // When the expected error is missing, the first logged message is printed so the failure
      // shows what was logged instead.
      EXPECT_TRUE(log.contains(Log::Error, c.message, "Transducer"))
          << c.name << ": " << (log.count() ? log.entries().front().message : std::string("no log"));
      EXPECT_EQ(t, previous) << c.name;
    } else {
      EXPECT_EQ(log.count(), 0u) << c.name;
      EXPECT_EQ(t, c.stored) << c.name;
    }
  }
}

// The stored form holds radiusCurvature only for convex transducers and writes the type in lower
// case. The restore target starts as a different convex transducer, so every value, the kind
// included, must come from the stored form.
TEST(Transducer, StoredFormRoundTrips) {
  for (auto const& t : {Transducer::createLinear(128, 0.3), Transducer::createConvex(192, 0.2, 45.5)}) {
    Properties const stored = Valdoran::Test::throughXml(t);
    EXPECT_EQ(stored.hasParam("radiusCurvature"), t.isConvex());
    EXPECT_EQ(stored.paramOr<std::string>("type", ""), t.isConvex() ? "convex" : "linear");
    Transducer restored = Transducer::createConvex(2, 1, 1);
    Valdoran::Test::restoreThroughXml(t, restored);
    EXPECT_EQ(restored, t);
  }
  // Null property pointers passed to configure and configuration are expected to change nothing.
  Transducer unchanged = Transducer::createLinear(8, 1);
  unchanged.configure(nullptr);
  unchanged.configuration(nullptr);
  EXPECT_EQ(unchanged, Transducer::createLinear(8, 1));
}

// A clone equals its source, and assign reports success and carries the convex kind over.
TEST(Transducer, DataComponentOperations) {
  auto const t = Transducer::createConvex(64, 0.3, 60);
  auto copy = t.clone();
  EXPECT_TRUE(copy->equals(t));
  Transducer other;
  EXPECT_TRUE(other.assign(t));
  EXPECT_EQ(other, t);
  EXPECT_TRUE(other.isConvex());
}

}  // namespace
}  // namespace Valdoran::US
