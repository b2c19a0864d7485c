#include "acquisition/FrameAcquisition.h"
#include "acquisition/TransmitTransitTime.h"
#include "tests/acquisition/FrameAcquisitionTestSupport.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include "host/core/Log.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryConvexSteered.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometrySector.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US {
namespace {

using Valdoran::Test::commonRecord;
using Valdoran::Test::divergingRecord;
using Valdoran::Test::focusedRecord;
using Valdoran::Test::linear128;
using Valdoran::Test::planeWaveRecord;

template <typename G>
G const& geometryAs(FrameAcquisition const& a) {
  auto const* g = dynamic_cast<G const*>(a.frameGeometry()->frameGeometry());
  if (!g) throw std::runtime_error("unexpected geometry kind");
  return *g;
}

void expectCommonEndTime(FrameAcquisition const& a) {
  ASSERT_FALSE(a.events().empty());
  double const t = a.events().front().receive.endTime;
  for (auto const& e : a.events()) EXPECT_EQ(e.receive.endTime, t);
}

TEST(FrameGeneration, FocusedFrameOnALinearArray) {
  FrameAcquisition const a(linear128(), focusedRecord(16));
  ASSERT_EQ(a.events().size(), 16u);
  for (int k = 0; k < 16; ++k) {
    auto const& e = a.events()[k];
    double const x = -19.05 + k * 38.1 / 15;
    EXPECT_NEAR(e.transmit.waveStart.x(), x, 1e-9);
    EXPECT_NEAR(e.transmit.waveFiducial.x(), x, 1e-9);
    EXPECT_NEAR(e.transmit.waveFiducial.y(), 20.0, 1e-12);
    EXPECT_EQ(e.transmit.eventType, EventType::Focused);
    EXPECT_EQ(e.transmit.pulseFrequency, 5e6);
    EXPECT_EQ(e.transmit.pulseLength, 2.0);
    EXPECT_EQ(e.transmit.speedOfSound, 1.54e6);
    EXPECT_EQ(e.receive.samplingFrequency, 2e7);
    EXPECT_EQ(e.receive.startTime, 0.0);
    EXPECT_EQ(e.transmit.apertureLast - e.transmit.apertureFirst, 63);
    ASSERT_EQ(a.rois()->roi(k).size(), 2);
    EXPECT_NEAR((a.rois()->roi(k).points()[0] - Eigen::Vector2d(x, 0)).norm(), 0.0, 1e-9);
    EXPECT_NEAR((a.rois()->roi(k).points()[1] - Eigen::Vector2d(x, 40)).norm(), 0.0, 1e-9);
  }
  auto const& g = geometryAs<FrameGeometryLinear>(a);
  EXPECT_NEAR(g.width(), 40.64, 1e-9);
  EXPECT_EQ(g.depth(), 40.0);
  EXPECT_EQ(g.steeringAngle(), 0.0);
  EXPECT_EQ(g.coordinateSystem(), CoordinateSystem::Image);

  auto const& m = *a.ultrasoundMetadata();
  EXPECT_EQ(m.imagingMode(), 6);
  EXPECT_FALSE(m.isScanConverted());
  EXPECT_EQ(m.depthRange(), Eigen::Vector2d(0, 40));
  EXPECT_EQ(m.focalDepth(), 20.0);
  EXPECT_EQ(m.numScanlines(), 16);
  EXPECT_EQ(m.samplesPerScanline(), 390);  // ceil(3 * 40 / 0.308)
  EXPECT_EQ(m.transmitFrequency(), 5e6);
  EXPECT_EQ(m.speedOfSound(), 1.54e6);

  // The latest echo comes from the bottom of the outermost line (x = -20.32):
  // beam 0 is sent by elements 0 .. 63, element 63 (x = -0.15) being the
  // farthest from its focus, and element 127 is the farthest receiver.
  expectCommonEndTime(a);
  double const toFocus = std::hypot(-0.15 + 19.05, 20.0);
  double const focusToBottom = std::hypot(-20.32 + 19.05, 20.0);
  double const backToElement = std::hypot(19.05 + 20.32, 40.0);
  EXPECT_NEAR(a.events()[0].receive.endTime, (toFocus + focusToBottom + backToElement) / 1.54e6, 1e-15);
}

TEST(FrameGeneration, FocusedFrameSteered) {
  double const steering = 0.1;
  FrameAcquisition const a(linear128(), focusedRecord(16, steering));
  for (auto const& e : a.events()) {
    EXPECT_NEAR(e.transmit.waveFiducial.x() - e.transmit.waveStart.x(), 20 * std::sin(steering), 1e-12);
    EXPECT_NEAR(e.transmit.waveFiducial.y(), 20 * std::cos(steering), 1e-12);
  }
  auto const& g = geometryAs<FrameGeometryLinear>(a);
  EXPECT_DOUBLE_EQ(g.steeringAngle(), 0.1 * 180 / M_PI);
  EXPECT_DOUBLE_EQ(g.depth(), std::cos(0.1) * 40);
  // The scan lines keep the record's end depth along the steered direction.
  auto const& line = a.rois()->roi(3).points();
  EXPECT_NEAR((line[1] - line[0]).norm(), 40.0, 1e-12);
}

TEST(FrameGeneration, SingleFocusedBeam) {
  FrameAcquisition const a(linear128(), focusedRecord(1));
  ASSERT_EQ(a.events().size(), 1u);
  EXPECT_NEAR(a.events()[0].transmit.waveStart.norm(), 0.0, 1e-9);
  EXPECT_EQ(geometryAs<FrameGeometryLinear>(a).width(), 1.0);
  double const estimate = 1.02 * (std::hypot(0.3 * 64, 40.0) + 40.0) / 1.54e6;
  EXPECT_DOUBLE_EQ(a.events()[0].receive.endTime, estimate);
}

TEST(FrameGeneration, FocusedFrameOnAConvexArray) {
  auto const t = Transducer::createConvex(128, 0.3, 60);
  FrameAcquisition const a(t, focusedRecord(9, 0.05));
  ASSERT_EQ(a.events().size(), 9u);
  double const span = 0.3 * 127 / 60;
  for (int i = 0; i < 9; ++i) {
    auto const& e = a.events()[i];
    Eigen::Vector3d const towardsFocus = e.transmit.waveFiducial - e.transmit.waveStart;
    EXPECT_NEAR(std::atan2(towardsFocus.x(), towardsFocus.y()), 0.05 - span / 2 + i * span / 8, 1e-12);
    EXPECT_NEAR(towardsFocus.norm(), 20.0, 1e-12);
  }
  auto const& g = geometryAs<FrameGeometryConvexSteered>(a);
  EXPECT_EQ(g.shortRadius(), 60.0);
  EXPECT_EQ(g.depth(), 40.0);
  EXPECT_DOUBLE_EQ(g.steeringAngle(), 0.05 * 180 / M_PI);
  // The origins sit on the arc, so their angles span the array's arc; the
  // frame adds half a line spacing on each side.
  EXPECT_NEAR(g.openingAngle(), 0.5 * 9 * span / 8 * 180 / M_PI, 1e-4);
  expectCommonEndTime(a);

  FrameAcquisition const single(t, focusedRecord(1, 0.05));
  auto const& one = single.events().at(0);
  Eigen::Vector3d const direction = (one.transmit.waveFiducial - one.transmit.waveStart).normalized();
  EXPECT_NEAR(std::atan2(direction.x(), direction.y()), 0.05, 1e-12);
  EXPECT_EQ(geometryAs<FrameGeometryConvexSteered>(single).openingAngle(), 0.0);
}

TEST(FrameGeneration, PlaneWaveSubAperturesAndAngles) {
  struct Case {
    int apertures, eventsPerAperture;
    double range;
    std::vector<int> starts;
    std::vector<double> angles;
  };
  Case const cases[] = {
      {1, 1, 0.5, {0}, {-0.25}},
      {1, 3, 0.5, {0}, {-0.25, 0.0, 0.25}},
      {4, 2, 0.2, {0, 21, 43, 64}, {-0.1, 0.1}},
  };
  auto const positions = linear128().elementPositions();
  for (auto const& c : cases) {
    FrameAcquisition const a(linear128(), planeWaveRecord(c.apertures, c.eventsPerAperture, c.range));
    ASSERT_EQ(a.events().size(), c.starts.size() * c.angles.size());
    for (std::size_t k = 0; k < c.starts.size(); ++k) {
      Eigen::Vector3d const centre = (positions[c.starts[k]] + positions[c.starts[k] + 63]) / 2;
      for (std::size_t j = 0; j < c.angles.size(); ++j) {
        auto const& e = a.events()[k * c.angles.size() + j];
        EXPECT_TRUE(e.transmit.waveStart.isApprox(centre)) << k << " " << j;
        EXPECT_NEAR(e.transmit.waveFiducial.x(), std::sin(c.angles[j]), 1e-12);
        EXPECT_NEAR(e.transmit.waveFiducial.y(), std::cos(c.angles[j]), 1e-12);
        EXPECT_EQ(e.transmit.eventType, EventType::PlaneWave);
      }
    }
  }
}

TEST(FrameGeneration, PlaneWaveGeometryRegionsAndMetadata) {
  auto record = planeWaveRecord(1, 1, 0.0);
  record.endDepth = 20;
  record.pulseFrequency = 2e6;
  FrameAcquisition const flat(linear128(), record);
  auto const& linear = geometryAs<FrameGeometryLinear>(flat);
  EXPECT_NEAR(linear.width(), 38.1, 1e-12);
  EXPECT_EQ(linear.depth(), 20.0);
  EXPECT_EQ(flat.ultrasoundMetadata()->numScanlines(), 255);
  EXPECT_EQ(flat.ultrasoundMetadata()->samplesPerScanline(), 78);
  EXPECT_EQ(flat.ultrasoundMetadata()->focalDepth(), 0.0);
  // Angle 0 from the first 64 elements: a rectangle down to the frame's height.
  Geometry::Polygon2D const expected({{-19.05, 0}, {-19.05, 20}, {-0.15, 20}, {-0.15, 0}});
  EXPECT_TRUE(flat.rois()->roi(0).isEquivalent(expected));
  expectCommonEndTime(flat);
  EXPECT_GT(flat.events()[0].receive.endTime, 0.0);

  record.planeWave.planeAngleRange = 0.5;
  FrameAcquisition const fan(linear128(), record);
  auto const& sector = geometryAs<FrameGeometrySector>(fan);
  double const r = 19.05 / std::tan(0.25);
  EXPECT_DOUBLE_EQ(sector.shortRadius(), r);
  EXPECT_DOUBLE_EQ(sector.longRadius(), r + 20);
  EXPECT_DOUBLE_EQ(sector.openingAngle(), 180 * 0.5 / M_PI * 0.5);
  EXPECT_EQ(sector.bottomCurvature(), 1.0);
  // The region reaches the bottom of the frame's bounds.
  double const h = sector.bounds().height();
  auto const& roi = fan.rois()->roi(0).points();
  EXPECT_NEAR(roi[1].y() - roi[0].y(), h, 1e-12);
  EXPECT_NEAR(roi[2].y() - roi[3].y(), h, 1e-12);
}

TEST(FrameGeneration, PlaneWaveOnAConvexArray) {
  auto const t = Transducer::createConvex(128, 0.3, 60);
  FrameAcquisition const a(t, planeWaveRecord(2, 3, 0.3));
  auto const& g = geometryAs<FrameGeometryConvex>(a);
  EXPECT_DOUBLE_EQ(g.openingAngle(), 0.5 * 0.3 * 127 / 60 * 180 / M_PI);
  EXPECT_EQ(g.shortRadius(), 60.0);
  EXPECT_EQ(g.depth(), 40.0);
  EXPECT_EQ(a.rois()->size(), 6);
  expectCommonEndTime(a);
}

TEST(FrameGeneration, DivergingWaves) {
  FrameAcquisition const one(linear128(), divergingRecord(1, 1, 0.4, 10.0));
  ASSERT_EQ(one.events().size(), 1u);
  auto const& e = one.events()[0];
  Eigen::Vector3d const centre = e.transmit.waveStart;
  EXPECT_NEAR(centre.x(), -9.6, 1e-12);
  Eigen::Vector3d const toSource = e.transmit.waveFiducial - centre;
  EXPECT_NEAR(toSource.norm(), 10.0, 1e-12);
  EXPECT_NEAR(toSource.x(), -10 * std::sin(-0.2), 1e-12);
  EXPECT_NEAR(toSource.y(), -10 * std::cos(-0.2), 1e-12);
  EXPECT_EQ(e.transmit.eventType, EventType::DivergingWave);

  FrameAcquisition const several(linear128(), divergingRecord(4, 4, 0.4, 10.0));
  EXPECT_EQ(several.events().size(), 16u);
  EXPECT_EQ(several.rois()->size(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(several.rois()->roi(i).size(), 4);
  expectCommonEndTime(several);
}

TEST(FrameGeneration, UltrafastEndTimeIsTheSameWithOneOrSeveralThreads) {
  auto const record = divergingRecord(4, 5, 0.6, 15.0);
  int const previous = omp_get_max_threads();
  omp_set_num_threads(1);
  FrameAcquisition const serial(linear128(), record);
  std::optional<FrameAcquisition> parallel[3];
  int const teams[] = {2, 3, 7};
  for (int i = 0; i < 3; ++i) {
    omp_set_num_threads(teams[i]);
    parallel[i].emplace(linear128(), record);
  }
  omp_set_num_threads(previous);
  double const t = serial.events()[0].receive.endTime;
  EXPECT_GT(t, 0.0);
  for (auto const& a : parallel) {
    expectCommonEndTime(*a);
    EXPECT_EQ(a->events()[0].receive.endTime, t);
  }
}

/// The ultrafast end time as its definition states it: every row of every
/// line from the bottom up, and every element for the farthest distance.
double endTimeTestingEveryRow(FrameAcquisition const& a) {
  FrameGeometry const& geometry = *a.frameGeometry()->frameGeometry();
  int const lines = a.ultrasoundMetadata()->numScanlines();
  int const samples = a.ultrasoundMetadata()->samplesPerScanline();
  auto const elements = a.transducer().elementPositions();
  double latest = 0.0;
  for (int i = 0; i < static_cast<int>(a.events().size()); ++i) {
    for (int x = 0; x < lines; ++x) {
      for (int y = samples - 1; y >= 0; --y) {
        Eigen::Vector2d const q = geometry.toFrame(
            {static_cast<double>(x) / (lines - 1), static_cast<double>(y) / (samples - 1)});
        if (!a.rois()->roi(i).includesPoint(q)) continue;
        Eigen::Vector3d const p(q.x(), q.y(), 0.0);
        double farthest = 0.0;
        for (auto const& e : elements) farthest = std::max(farthest, (p - e).norm());
        PulseEchoEvent const& e = a.events()[i];
        latest = std::max(latest, transmitTransitTime(p, e, elements) + farthest / e.transmit.speedOfSound);
        break;
      }
    }
  }
  return latest;
}

/// The search passes over rows that cannot hold the deepest point and
/// measures few elements; its end time is that of testing every row, to the
/// last bit, also for regions with vertices far away or not finite and for
/// lines that run along region edges or through element positions.
TEST(FrameGeneration, UltrafastEndTimeIsThatOfTestingEveryRow) {
  double const almostPi = std::nextafter(M_PI, 0.0);
  struct Case {
    char const* name;
    Transducer transducer;
    FrameParameters record;
  };
  auto apertures = [](FrameParameters r, int transmit, int receive) {
    r.maxTransmitAperture = transmit;
    r.maxReceiveAperture = receive;
    r.endDepth = 12.0;
    return r;
  };
  Transducer const linear = Transducer::createLinear(32, 0.3);
  Transducer const convex = Transducer::createConvex(32, 0.3, 20.0);
  // A ring array: its arc runs nearly all round its circle, and its first
  // and last elements almost meet.
  Transducer const ring = Transducer::createConvex(32, 0.5, 2.5);
  Case const cases[] = {
      {"plane waves from single elements", linear, apertures(planeWaveRecord(4, 3, 0.5), 1, 1)},
      {"unsteered plane waves along the lines", linear, apertures(planeWaveRecord(3, 1, 0.0), 4, 4)},
      {"whole-array plane waves", linear, apertures(planeWaveRecord(1, 5, 0.8), 32, 32)},
      {"plane waves steered almost sideways", linear, apertures(planeWaveRecord(2, 2, almostPi), 2, 3)},
      {"plane waves steered nearly sideways", linear, apertures(planeWaveRecord(2, 3, M_PI - 1e-7), 8, 8)},
      {"diverging waves", linear, apertures(divergingRecord(3, 3, -0.8, 5.0), 4, 8)},
      {"diverging waves from the array itself", linear, apertures(divergingRecord(4, 2, 0.6, 0.0), 1, 1)},
      {"diverging waves from the array, wide apertures", linear, apertures(divergingRecord(2, 2, 0.6, 0.0), 8, 8)},
      {"plane waves on a convex array", convex, apertures(planeWaveRecord(4, 2, 0.4), 2, 6)},
      {"diverging waves on a convex array", convex, apertures(divergingRecord(3, 2, 0.5, 0.0), 1, 4)},
      {"diverging waves from the array into a linear frame", linear, apertures(divergingRecord(3, 1, 0.0, 0.0), 4, 6)},
      {"diverging waves from just behind the array", linear, apertures(divergingRecord(3, 2, 0.6, 1e-6), 4, 6)},
      {"diverging waves from just behind a convex array", convex, apertures(divergingRecord(3, 2, 0.5, 1e-6), 6, 6)},
      {"diverging waves from a ring array", ring, apertures(divergingRecord(3, 2, 0.4, 0.5), 8, 8)},
      {"plane waves on a ring array", ring, apertures(planeWaveRecord(3, 2, 0.4), 3, 5)},
      {"sub-apertures sharing their first element", Transducer::createLinear(6, 0.3),
       apertures(planeWaveRecord(20, 3, 0.6), 2, 3)},
  };
  for (auto const& c : cases) {
    ASSERT_FALSE(FrameAcquisition::frameParametersProblem(c.record, c.transducer)) << c.name;
    FrameAcquisition const a(c.transducer, c.record);
    expectCommonEndTime(a);
    EXPECT_EQ(a.events().front().receive.endTime, endTimeTestingEveryRow(a)) << c.name;
  }
}

/// Diverging waves with their virtual sources on the array, just behind it
/// (from 1e-12 mm on) and well behind it, and plane waves, on a linear array
/// and on convex arrays whose arcs span 1 rad and one turn; from apertures of
/// 64 elements, of one element (transmit and receive), of one transmit
/// element with 48 receive elements, whose shared aperture is that one
/// element, and (plane waves) of 64 transmit elements with one receive
/// element.
class UltrafastWaves : public testing::Test {
 protected:
  struct Case {
    std::string name;
    Transducer transducer;
    FrameParameters record;
  };

  struct Apertures {
    char const* name;
    int transmit;
    int receive;
    int subApertures;
    int eventsPerAperture;
    double range;
  };

  static constexpr Apertures Wide{"64-element apertures", 64, 64, 3, 2, 0.6};
  static constexpr Apertures OneElement{"one-element apertures", 1, 1, 4, 1, 0.8};
  static constexpr Apertures OneTransmitElement{"one transmit and 48 receive elements", 1, 48, 3, 2, 0.6};
  static constexpr Apertures OneReceiveElement{"64 transmit elements and one receive element", 64, 1, 3, 2, 0.6};

  static FrameParameters withApertures(FrameParameters r, Apertures const& apertures) {
    r.maxTransmitAperture = apertures.transmit;
    r.maxReceiveAperture = apertures.receive;
    return r;
  }

  static FrameParameters record(Apertures const& apertures, double distance) {
    return withApertures(
        divergingRecord(apertures.subApertures, apertures.eventsPerAperture, apertures.range, distance), apertures);
  }

  static FrameParameters record(double distance) { return record(Wide, distance); }

  static FrameParameters planeWaves(Apertures const& apertures) {
    return withApertures(planeWaveRecord(apertures.subApertures, apertures.eventsPerAperture, apertures.range),
                         apertures);
  }

  static std::vector<std::pair<std::string, Transducer>> arrays() {
    // 38.1 mm of arc on a radius of 38.1 mm, and on a radius a little above
    // 38.1 / (2 pi) mm (one turn at most).
    return {{"linear", linear128()},
            {"convex, 1 rad", Transducer::createConvex(128, 0.3, 38.1)},
            {"convex, one turn", Transducer::createConvex(128, 0.3, 6.07)}};
  }

  static std::vector<Case> cases() {
    std::vector<Case> result;
    for (auto const& [arrayName, transducer] : arrays()) {
      for (auto const& apertures : {Wide, OneElement, OneTransmitElement})
        for (double d : {0.0, 1e-12, 1e-9, 1e-6, 10.0, 25.0})
          result.push_back({fmt::format("{}, {}, source {} mm behind", arrayName, apertures.name, d), transducer,
                            record(apertures, d)});
      for (auto const& apertures : {Wide, OneElement, OneTransmitElement, OneReceiveElement})
        result.push_back({fmt::format("{}, plane waves, {}", arrayName, apertures.name), transducer,
                          planeWaves(apertures)});
    }
    Transducer const linear64 = Transducer::createLinear(64, 0.3);
    result.push_back({"64 x 0.3 mm linear, one transmit and 48 receive elements, source 25 mm behind", linear64,
                      record({"", 1, 48, 4, 1, 0.8}, 25.0)});
    result.push_back({"64 x 0.3 mm linear, plane waves from every element alone", linear64,
                      planeWaves({"", 1, 1, 64, 1, 0.0})});
    result.push_back({"64 x 0.3 mm linear, plane waves at 3 angles, one transmit and 48 receive elements", linear64,
                      planeWaves({"", 1, 48, 17, 3, 0.4})});
    result.push_back({"64 x 0.3 mm convex on 20 mm, plane waves, one transmit and 48 receive elements",
                      Transducer::createConvex(64, 0.3, 20.0), planeWaves({"", 1, 48, 17, 1, 0.0})});
    result.push_back({"64 x 0.3 mm linear, plane waves, 64 transmit elements and one receive element", linear64,
                      planeWaves({"", 64, 1, 1, 3, 0.4})});
    return result;
  }

  static bool isPlaneWave(FrameParameters const& r) { return r.eventType == 1; }

  static std::size_t eventCount(FrameParameters const& r) {
    if (isPlaneWave(r))
      return static_cast<std::size_t>(r.planeWave.numberApertures * r.planeWave.numberEventsPerAperture);
    return static_cast<std::size_t>(r.divergingWave.numberApertures * r.divergingWave.numberEventsPerAperture);
  }

  /// Where the wave of one event reaches, written as sign tests independent
  /// of the region polygons. One transmitting element reaches the whole
  /// half-plane in front of it (the side away from the array's centre of
  /// curvature), and so does a diverging wave that a single element both
  /// sends and receives. A plane wave reaches the strip that the elements
  /// which both send and receive it sweep along its direction (the transmit
  /// aperture's when they share one element). A diverging wave reaches the
  /// side of the line through the ends of those elements that faces away
  /// from the centre of curvature, and, when its source lies behind that
  /// line, only between the rays from the source through the ends.
  struct Reach {
    Eigen::Vector2d a, b, fiducial, normal;
    bool halfPlane = false;
    bool strip = false;

    Reach(Transducer const& t, PulseEchoEvent const& e) {
      auto const positions = t.elementPositions();
      auto xy = [](Eigen::Vector3d const& v) { return Eigen::Vector2d(v.x(), v.y()); };
      int first = std::max(e.transmit.apertureFirst, e.receive.apertureFirst);
      int last = std::min(e.transmit.apertureLast, e.receive.apertureLast);
      bool const plane = e.transmit.eventType == EventType::PlaneWave;
      if (plane && first == last) {
        first = e.transmit.apertureFirst;
        last = e.transmit.apertureLast;
      }
      a = xy(positions[first]);
      b = xy(positions[last]);
      fiducial = xy(e.transmit.waveFiducial);
      halfPlane = a == b;
      strip = plane && !halfPlane;
      Eigen::Vector2d const outward =
          t.isConvex() ? Eigen::Vector2d((a + b) / 2 - Eigen::Vector2d(0.0, -*t.radiusCurvature())) : Eigen::Vector2d(0, 1);
      // The front of a single element faces away from the centre of
      // curvature; a plane wave runs to the side its direction points to.
      normal = halfPlane ? outward.normalized() : Eigen::Vector2d(a.y() - b.y(), b.x() - a.x()).normalized();
      if ((strip ? fiducial : outward).dot(normal) < 0) normal = -normal;
    }

    bool includes(Eigen::Vector2d const& p) const {
      double const slack = 1e-9;
      auto cross = [](Eigen::Vector2d const& u, Eigen::Vector2d const& w) { return u.x() * w.y() - u.y() * w.x(); };
      if (normal.dot(p - a) < -slack) return false;
      if (halfPlane) return true;
      if (strip) {
        // Between the lines through the ends along the wave.
        Eigen::Vector2d const u = fiducial.normalized();
        double const sideA = cross(u, p - a);
        double const sideB = cross(u, p - b);
        return std::min(sideA, sideB) <= slack && std::max(sideA, sideB) >= -slack;
      }
      Eigen::Vector2d const& source = fiducial;
      if (normal.dot(a - source) <= 0.0) return true;  // a source on or in front of that line
      Eigen::Vector2d const uA = (a - source).normalized();
      Eigen::Vector2d const uB = (b - source).normalized();
      double const side = cross(uA, uB) > 0 ? 1.0 : -1.0;
      return side * cross(uA, p - source) >= -slack && side * cross(p - source, uB) >= -slack;
    }
  };

  /// When the wave that an event sends reaches a point, written out from
  /// the waves themselves: one transmitting element sends its spherical
  /// wave from its position, its transmit delay after time zero; several
  /// send the plane wave, or the wave diverging from the virtual source,
  /// which passes the time-zero point at time zero.
  struct Wave {
    PulseEchoEvent const& e;
    bool single;
    Eigen::Vector3d element;
    double delay = 0.0;

    Wave(Transducer const& t, PulseEchoEvent const& event)
        : e(event), single(event.transmit.apertureFirst == event.transmit.apertureLast) {
      if (!single) return;
      element = t.elementPositions()[static_cast<std::size_t>(e.transmit.apertureFirst)];
      delay = e.transmit.calculateDelays(t).front();
    }

    double reaches(Eigen::Vector3d const& p) const {
      double const c = e.transmit.speedOfSound;
      if (single) return delay + (p - element).norm() / c;
      Eigen::Vector3d const& z = e.transmit.timeZeroPoint;
      Eigen::Vector3d const& f = e.transmit.waveFiducial;
      if (e.transmit.eventType == EventType::PlaneWave) return (p - z).dot(f.normalized()) / c;
      return ((p - f).norm() - (z - f).norm()) / c;
    }
  };

  /// The latest echo time over every event and line of the deepest frame
  /// point that the event's wave reaches, every row tested.
  static double expectedEndTime(FrameAcquisition const& a) {
    FrameGeometry const& geometry = *a.frameGeometry()->frameGeometry();
    int const lines = a.ultrasoundMetadata()->numScanlines();
    int const samples = a.ultrasoundMetadata()->samplesPerScanline();
    auto const elements = a.transducer().elementPositions();
    double latest = 0.0;
    for (PulseEchoEvent const& e : a.events()) {
      Reach const reach(a.transducer(), e);
      Wave const wave(a.transducer(), e);
      for (int x = 0; x < lines; ++x) {
        for (int y = samples - 1; y >= 0; --y) {
          Eigen::Vector2d const q =
              geometry.toFrame({static_cast<double>(x) / (lines - 1), static_cast<double>(y) / (samples - 1)});
          if (!reach.includes(q)) continue;
          Eigen::Vector3d const p(q.x(), q.y(), 0.0);
          double farthest = 0.0;
          for (auto const& element : elements) farthest = std::max(farthest, (p - element).norm());
          latest = std::max(latest, wave.reaches(p) + farthest / e.transmit.speedOfSound);
          break;
        }
      }
    }
    return latest;
  }
};

TEST_F(UltrafastWaves, EndTimeCoversTheFrameTheWavesReach) {
  for (auto const& c : cases()) {
    FrameAcquisition const a(c.transducer, c.record);
    ASSERT_EQ(a.events().size(), eventCount(c.record)) << c.name;
    expectCommonEndTime(a);
    EXPECT_NEAR(a.events().front().receive.endTime, expectedEndTime(a), 1e-12) << c.name;
  }
}

TEST_F(UltrafastWaves, SourcesJustBehindTheArrayEndLikeSourcesOnIt) {
  for (auto const& [arrayName, t] : arrays()) {
    for (auto const& apertures : {Wide, OneElement, OneTransmitElement}) {
      FrameAcquisition const on(t, record(apertures, 0.0));
      for (double d : {1e-12, 1e-9, 1e-6}) {
        FrameAcquisition const behind(t, record(apertures, d));
        EXPECT_NEAR(on.events().front().receive.endTime, behind.events().front().receive.endTime, 1e-11)
            << arrayName << ", " << apertures.name << ", source " << d << " mm behind";
      }
    }
  }
  // On the linear array every frame point lies in front of every aperture:
  // the echo from the bottom corner of the frame farthest from the last
  // sub-aperture, received by the element farthest from that corner, is
  // among those the end time waits for.
  FrameAcquisition const on(linear128(), record(0.0));
  Eigen::Vector2d const corner = on.frameGeometry()->frameGeometry()->toFrame({0.0, 1.0});
  Eigen::Vector3d const p(corner.x(), corner.y(), 0.0);
  Eigen::Vector3d const farElement(19.05, 0.0, 0.0);
  double const echo =
      transmitTransitTime(p, on.events().back(), on.transducer().elementPositions()) + (p - farElement).norm() / 1.54e6;
  EXPECT_GE(on.events().front().receive.endTime, echo);
}

/// Twice the signed area of a polygon (positive when counter-clockwise).
double twiceSignedArea(std::vector<Eigen::Vector2d> const& points) {
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto const& p = points[i];
    auto const& q = points[(i + 1) % points.size()];
    sum += p.x() * q.y() - q.x() * p.y();
  }
  return sum;
}

TEST_F(UltrafastWaves, RegionsHaveAreaAndAreBoundedByTheFrame) {
  for (auto const& c : cases()) {
    FrameAcquisition const a(c.transducer, c.record);
    FrameGeometry const& geometry = *a.frameGeometry()->frameGeometry();
    Geometry::AlignedBox const box = geometry.bounds();
    double const reach = 0.1 * std::max(box.width(), box.height());
    // The strips of plane waves from several elements, and the rays of
    // sources well behind wide apertures, end at the frame's depth wherever
    // their steering takes them; the other regions are cut at the frame.
    bool const cut = c.record.maxTransmitAperture == 1 ||
                     (!isPlaneWave(c.record) && c.record.divergingWave.virtualSourceDistance <= 1e-3);
    ASSERT_EQ(static_cast<std::size_t>(a.rois()->size()), eventCount(c.record)) << c.name;
    for (int i = 0; i < a.rois()->size(); ++i) {
      auto const& points = a.rois()->roi(i).points();
      ASSERT_GE(points.size(), 3u) << c.name;
      // The narrowest wedge, two elements 0.3 mm apart seen from 25 mm
      // behind, covers several square millimetres of the frame.
      EXPECT_GT(std::fabs(twiceSignedArea(points)), 1.0) << c.name << ", event " << i;
      for (auto const& q : points) {
        ASSERT_TRUE(q.allFinite()) << c.name << ", event " << i;
        if (!cut) continue;
        Eigen::Vector2d const image = q + geometry.offset();
        EXPECT_GE(image.x(), box.min().x() - reach) << c.name;
        EXPECT_LE(image.x(), box.max().x() + reach) << c.name;
        EXPECT_GE(image.y(), box.min().y() - reach) << c.name;
        EXPECT_LE(image.y(), box.max().y() + reach) << c.name;
      }
    }
  }
}

/// Plane waves that two or more elements both send and receive keep, to the
/// last bit, the strip those elements sweep along the wave down to the
/// frame's height: (a, a + t u, b + t u, b), u the unit direction, t = h / u.y.
TEST_F(UltrafastWaves, PlaneWavesOfSharedAperturesKeepTheStripOfTheirEnds) {
  auto xy = [](Eigen::Vector3d const& v) { return Eigen::Vector2d(v.x(), v.y()); };
  for (auto const& c : cases()) {
    if (!isPlaneWave(c.record) || std::min(c.record.maxTransmitAperture, c.record.maxReceiveAperture) < 2) continue;
    FrameAcquisition const a(c.transducer, c.record);
    double const h = a.frameGeometry()->frameGeometry()->bounds().height();
    auto const positions = c.transducer.elementPositions();
    for (std::size_t i = 0; i < a.events().size(); ++i) {
      PulseEchoEvent const& e = a.events()[i];
      Eigen::Vector2d const pA = xy(positions[std::max(e.transmit.apertureFirst, e.receive.apertureFirst)]);
      Eigen::Vector2d const pB = xy(positions[std::min(e.transmit.apertureLast, e.receive.apertureLast)]);
      Eigen::Vector2d const u = xy(e.transmit.waveFiducial).normalized();
      double const t = h / u.y();
      std::vector<Eigen::Vector2d> const strip{pA, pA + t * u, pB + t * u, pB};
      EXPECT_EQ(a.rois()->roi(static_cast<int>(i)).points(), strip) << c.name << ", event " << i;
    }
  }
}

TEST_F(UltrafastWaves, FramesRoundTripInTheirCompactForm) {
  for (auto const& c : cases()) {
    FrameAcquisition const a(c.transducer, c.record);
    Properties stored;
    a.configuration(&stored);
    EXPECT_TRUE(stored.subPropertiesList("events").empty()) << c.name;
    FrameAcquisition restored;
    Valdoran::Test::restoreThroughXml(a, restored);
    EXPECT_TRUE(restored == a) << c.name;
  }
}

TEST(FrameGeneration, UnknownEventTypeGeneratesNothing) {
  auto record = commonRecord(5);
  Log::Capture log;
  FrameAcquisition const a(linear128(), record);
  EXPECT_TRUE(log.contains(Log::Error, "Unknown eventType value 5 during configure", "FrameAcquisition"));
  EXPECT_TRUE(a.events().empty());
  EXPECT_EQ(a.rois(), nullptr);
  EXPECT_EQ(a.frameGeometry()->frameGeometry(), nullptr);
}

/// Records and transducers outside the model's bounds are refused before any
/// work: each case would otherwise generate for minutes, exhaust memory, read
/// outside the elements or give a meaningless frame. The message names the value.
TEST(FrameGeneration, RecordsOutsideTheBoundsGenerateNothing) {
  struct Case {
    char const* name;
    Transducer transducer;
    FrameParameters record;
    char const* message;
  };
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  auto with = [](FrameParameters r, auto change) {
    change(r);
    return r;
  };
  auto const plane = planeWaveRecord(1, 4, 0.3);
  auto const focused = focusedRecord(4);
  auto oneElement = [&](FrameParameters r) {
    return with(r, [](auto& changed) { changed.maxTransmitAperture = changed.maxReceiveAperture = 1; });
  };
  Case const cases[] = {
      {"no elements, focused", Transducer(), focusedRecord(16),
       "the transducer: Number of elements 0 is too low, at least 2 elements are required."},
      {"no elements, plane wave", Transducer(), plane,
       "the transducer: Number of elements 0 is too low, at least 2 elements are required."},
      // The stored form of one element cannot be read back.
      {"one element, focused", Transducer::createLinear(1, 0.3), oneElement(focused),
       "the transducer: Number of elements 1 is too low, at least 2 elements are required."},
      {"one element, diverging waves", Transducer::createLinear(1, 0.3), oneElement(divergingRecord(1, 3, 0.4, 10)),
       "the transducer: Number of elements 1 is too low, at least 2 elements are required."},
      {"one convex element, plane waves", Transducer::createConvex(1, 0.3, 20.0), oneElement(plane),
       "the transducer: Number of elements 1 is too low, at least 2 elements are required."},
      {"a million elements", Transducer::createLinear(1000000, 0.3), plane,
       "the transducer: Number of elements 1000000 is too high, at most 4096 elements are supported."},
      {"pitch not a number", Transducer::createLinear(128, nan), plane,
       "the transducer: Pitch nan mm is invalid: it must be a finite number in [0.001, 100] mm."},
      {"negative pitch", Transducer::createLinear(128, -0.3), focused,
       "the transducer: Pitch -0.3 mm is invalid: it must be a finite number in [0.001, 100] mm."},
      {"radius 0", Transducer::createConvex(128, 0.3, 0.0), plane,
       "the transducer: Radius of curvature 0 mm is invalid: it must be a finite number in (0, 1000] mm."},
      {"pitch below a micrometre", Transducer::createLinear(128, 1e-4), plane,
       "the transducer: Pitch 0.0001 mm is invalid: it must be a finite number in [0.001, 100] mm."},
      {"arc wound past one turn", Transducer::createConvex(33, 0.5, 2.0), plane,
       "the transducer: Arc 8 rad of 33 elements at pitch 0.5 mm on a radius of curvature of 2 mm is invalid: it must "
       "be at most one turn, 6.283185307179586 rad."},
      {"aperture wider than the array", linear128(), with(plane, [](auto& r) { r.maxReceiveAperture = 129; }),
       "an aperture of 129 elements exceeds the transducer's 128 elements"},
      {"no focused beams", linear128(), focusedRecord(0), "numberFocusedBeamsTotal 0 lies outside [1, 4096]"},
      {"negative beams", linear128(), focusedRecord(-3), "numberFocusedBeamsTotal -3 lies outside [1, 4096]"},
      {"a million beams", linear128(), focusedRecord(1000000),
       "numberFocusedBeamsTotal 1000000 lies outside [1, 4096]"},
      {"no sub-apertures", linear128(), planeWaveRecord(0, 4, 0.3), "numberApertures 0 lies outside [1, 4096]"},
      {"a million sub-apertures", linear128(), planeWaveRecord(1000000, 1, 0.3),
       "numberApertures 1000000 lies outside [1, 4096]"},
      {"no diverging events", linear128(), divergingRecord(2, 0, 0.3, 10),
       "numberEventsPerAperture 0 lies outside [1, 4096]"},
      {"a million events", linear128(), planeWaveRecord(1000, 1000, 0.3),
       "numberApertures x numberEventsPerAperture 1000000 lies outside [1, 4096]"},
      {"empty transmit aperture", linear128(), with(focused, [](auto& r) { r.maxTransmitAperture = 0; }),
       "maxTransmitAperture 0 lies outside [1, 4096]"},
      {"negative receive aperture", linear128(), with(plane, [](auto& r) { r.maxReceiveAperture = -5; }),
       "maxReceiveAperture -5 lies outside [1, 4096]"},
      {"a million-element aperture", linear128(), with(focused, [](auto& r) { r.maxTransmitAperture = 1000000; }),
       "maxTransmitAperture 1000000 lies outside [1, 4096]"},
      {"no speed of sound", linear128(), with(focused, [](auto& r) { r.speedOfSound = 0.0; }),
       "speedOfSound 0 mm/s is not a finite number in [100000, 10000000] mm/s"},
      {"speed of sound 53 mm/s", linear128(), with(plane, [](auto& r) { r.speedOfSound = 53.0; }),
       "speedOfSound 53 mm/s is not a finite number in [100000, 10000000] mm/s"},
      {"infinite end depth", linear128(), with(plane, [&](auto& r) { r.endDepth = inf; }),
       "endDepth inf mm is not a finite number in (0, 1000] mm"},
      {"negative end depth", linear128(), with(focused, [](auto& r) { r.endDepth = -30.0; }),
       "endDepth -30 mm is not a finite number in (0, 1000] mm"},
      {"infinite pulse frequency", linear128(), with(plane, [&](auto& r) { r.pulseFrequency = inf; }),
       "pulseFrequency inf Hz is not a finite number in [10000, 1000000000] Hz"},
      {"pulse length not a number", linear128(), with(plane, [&](auto& r) { r.pulseLength = nan; }),
       "pulseLength nan cycles is not a finite number in (0, 100] cycles"},
      {"negative sampling frequency", linear128(), with(plane, [](auto& r) { r.receiveSamplingFrequency = -2e7; }),
       "receiveSamplingFrequency -20000000 Hz is not a finite number in [10000, 10000000000] Hz"},
      {"sampling frequency not a number", linear128(), with(focused, [&](auto& r) { r.receiveSamplingFrequency = nan; }),
       "receiveSamplingFrequency nan Hz is not a finite number in [10000, 10000000000] Hz"},
      {"too many samples per line", linear128(), with(plane, [](auto& r) { r.pulseFrequency = 1e9; }),
       "77923 samples per scan line (3 x endDepth x pulseFrequency / speedOfSound) lie outside [2, 65536]"},
      {"end-time search too long", Transducer::createLinear(4096, 0.1), planeWaveRecord(8, 512, 0.3),
       "4096 events x 8191 scan lines x 390 samples per line need"},
      {"focal depth not a number", linear128(), with(focused, [&](auto& r) { r.focused.focalDepth = nan; }),
       "focalDepth nan mm is not a finite number in (0, 1000] mm"},
      {"steering at a right angle", linear128(), with(focused, [](auto& r) { r.focused.steeringAngle = -M_PI / 2; }),
       "steeringAngle -1.5707963267948966 rad is not a finite number in (-1.5707963267948966, 1.5707963267948966) rad"},
      {"negative plane angle range", linear128(), planeWaveRecord(1, 4, -0.3),
       "planeAngleRange -0.3 rad is not a finite number in [0, 3.141592653589793) rad"},
      {"diverging range of a half turn", linear128(), divergingRecord(1, 4, M_PI, 10),
       "steeringAngleRange 3.141592653589793 rad is not a finite number in (-3.141592653589793, 3.141592653589793) rad"},
      {"virtual source in front", linear128(), divergingRecord(1, 4, 0.3, -10),
       "virtualSourceDistance -10 mm is not a finite number in [0, 1000] mm"},
  };
  for (auto const& c : cases) {
    Log::Capture log;
    FrameAcquisition const a(c.transducer, c.record);
    EXPECT_TRUE(log.contains(Log::Error, std::string("Invalid frame parameters: ") + c.message, "FrameAcquisition"))
        << c.name << ": " << (log.count() ? log.entries().front().message : std::string("no log"));
    EXPECT_TRUE(a.events().empty()) << c.name;
    EXPECT_EQ(a.rois(), nullptr) << c.name;
    EXPECT_EQ(a.frameGeometry()->frameGeometry(), nullptr) << c.name;
  }
}

TEST(FrameGeneration, RecordsAtTheBoundsGenerate) {
  auto widest = planeWaveRecord(1, 4, 0.3);
  widest.maxTransmitAperture = widest.maxReceiveAperture = 128;
  auto slowest = focusedRecord(2);
  slowest.speedOfSound = 1e5;
  slowest.endDepth = 5.0;
  // A sampling frequency of 0 is "none chosen yet" (an editor that offers no
  // choice leaves it to the receiver).
  auto unsampled = focusedRecord(2);
  unsampled.receiveSamplingFrequency = 0.0;
  FrameParameters const records[] = {widest, slowest, unsampled, divergingRecord(1, 3, 0.0, 0.0),
                                     focusedRecord(1, 1.5)};
  for (auto const& r : records) {
    Log::Capture log(Log::Error);
    FrameAcquisition const a(linear128(), r);
    EXPECT_FALSE(a.events().empty()) << r.eventType;
    EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries().front().message : std::string());
  }
}

/// The smallest arrays the generation takes, two elements, give frames with
/// a finite geometry and a receive window, whose stored form reads back.
TEST(FrameGeneration, FramesOfTwoElementArraysAreWholeAndReadBack) {
  auto onTwoElements = [](FrameParameters r) {
    r.maxTransmitAperture = r.maxReceiveAperture = 2;
    return r;
  };
  FrameParameters const records[] = {onTwoElements(focusedRecord(2)), onTwoElements(planeWaveRecord(1, 3, 0.4)),
                                     onTwoElements(divergingRecord(2, 2, 0.4, 10.0)),
                                     onTwoElements(divergingRecord(1, 1, 0.0, 0.0))};
  for (auto const& t : {Transducer::createLinear(2, 0.3), Transducer::createConvex(2, 0.3, 20.0)}) {
    for (auto const& r : records) {
      std::string const name =
          fmt::format("event type {} on a {} array", r.eventType, t.isConvex() ? "convex" : "linear");
      Log::Capture log(Log::Warning);
      FrameAcquisition const a(t, r);
      EXPECT_EQ(log.count(), 0u) << name << ": " << (log.count() ? log.entries().front().message : std::string());
      ASSERT_FALSE(a.events().empty()) << name;
      EXPECT_GT(a.events().front().receive.endTime, 0.0) << name;
      Properties stored;
      a.frameGeometry()->configuration(&stored);
      std::string const text = stored.toXml();
      EXPECT_EQ(text.find("nan"), std::string::npos) << name << ": " << text;
      EXPECT_EQ(text.find("inf"), std::string::npos) << name << ": " << text;

      FrameAcquisition restored;
      Valdoran::Test::restoreThroughXml(a, restored);
      EXPECT_TRUE(restored == a) << name;
      EXPECT_EQ(log.count(), 0u) << name << ": " << (log.count() ? log.entries().front().message : std::string());
    }
  }
}

TEST(FrameGeneration, NegativeDivergingRangeGivesTheFrameOfItsMagnitude) {
  FrameAcquisition const reversed(linear128(), divergingRecord(1, 3, -0.4, 10.0));
  FrameAcquisition const forward(linear128(), divergingRecord(1, 3, 0.4, 10.0));
  auto const& sector = geometryAs<FrameGeometrySector>(reversed);
  EXPECT_GT(sector.shortRadius(), 0.0);
  EXPECT_TRUE(sector.isApprox(*forward.frameGeometry()->frameGeometry(), false, 1e-12));
  // The same angles in the opposite order.
  ASSERT_EQ(reversed.events().size(), 3u);
  EXPECT_EQ(reversed.events()[0].transmit.waveFiducial, forward.events()[2].transmit.waveFiducial);
}

TEST(FrameGeneration, CalculationsNeedARecord) {
  FrameAcquisition a(linear128(), std::vector<PulseEchoEvent>{});
  EXPECT_THROW(a.calculateFromFrameParameters(), std::bad_optional_access);
  EXPECT_THROW(a.calculateFocused(), std::bad_optional_access);
  EXPECT_THROW(a.calculatePlaneWave(), std::bad_optional_access);
  EXPECT_THROW(a.calculateDivergingWave(), std::bad_optional_access);
  EXPECT_THROW(a.calculateFocusedMetadata(), std::bad_optional_access);
  EXPECT_THROW(a.calculatePlaneWaveMetadata(), std::bad_optional_access);
  EXPECT_THROW(a.calculateDivergingWaveMetadata(), std::bad_optional_access);
}

TEST(TransmitTransitTime, ByEventType) {
  PulseEchoEvent e;
  e.transmit.speedOfSound = 1.0;
  e.transmit.eventType = EventType::Focused;
  e.transmit.waveStart = {0, 0, 0};
  e.transmit.timeZeroPoint = {3, 0, 0};
  e.transmit.waveFiducial = {0, 4, 0};
  std::vector<Eigen::Vector3d> const none;
  EXPECT_DOUBLE_EQ(transmitTransitTime({0, 4, 0}, e, none), 5.0);   // at the focus: smallest
  EXPECT_DOUBLE_EQ(transmitTransitTime({0, 6, 0}, e, none), 7.0);   // beyond the focus: the sum
  EXPECT_DOUBLE_EQ(transmitTransitTime({0, 1, 0}, e, none), 2.0);   // before the focus: the difference
  e.transmit.eventType = EventType::PlaneWave;
  e.transmit.waveFiducial = {0, 1, 0};
  EXPECT_DOUBLE_EQ(transmitTransitTime({1, 7, 0}, e, none), 7.0);
  e.transmit.eventType = EventType::DivergingWave;
  e.transmit.waveFiducial = {0, -4, 0};
  EXPECT_DOUBLE_EQ(transmitTransitTime({0, 6, 0}, e, none), 5.0);
  e.transmit.eventType = static_cast<EventType>(9);
  EXPECT_EQ(transmitTransitTime({0, 6, 0}, e, none), 0.0);
}

/// One element sends its spherical wave, its transmit delay after time zero,
/// whatever the event's type: element 2 of four at x = -1.5 .. 1.5 (1 mm
/// apart), its delay set by a time-zero point away from it.
TEST(TransmitTransitTime, OfASingleTransmittingElementIsItsDelayAndItsDistance) {
  Transducer const transducer = Transducer::createLinear(4, 1.0);
  auto const positions = transducer.elementPositions();
  struct Case {
    char const* name;
    EventType type;
    Eigen::Vector3d fiducial;
    double delay;  ///< element 2's delay with the time-zero point at (0.5, 3, 0)
  };
  Case const cases[] = {
      {"focused", EventType::Focused, {0.5, 8, 0}, 5.0 - 8.0},
      {"plane wave", EventType::PlaneWave, {0, 1, 0}, -3.0},
      {"diverging wave", EventType::DivergingWave, {0.5, -4, 0}, 4.0 - 7.0},
  };
  for (Case const& c : cases) {
    PulseEchoEvent e;
    e.transmit.speedOfSound = 2.0;
    e.transmit.eventType = c.type;
    e.transmit.apertureFirst = e.transmit.apertureLast = 2;
    e.transmit.timeZeroPoint = {0.5, 3, 0};
    e.transmit.waveStart = {0.5, 0, 0};
    e.transmit.waveFiducial = c.fiducial;
    ASSERT_DOUBLE_EQ(*e.transmit.delayAt(positions[2]) * 2.0, c.delay) << c.name;
    auto const element = singleTransmittingElement(e, positions);
    ASSERT_TRUE(element) << c.name;
    EXPECT_EQ(element->position, positions[2]) << c.name;
    // (3.5, 4) lies 5 mm from the element, off every line the types' models
    // would time it along.
    EXPECT_DOUBLE_EQ(transmitTransitTime({3.5, 4, 0}, e, positions), (c.delay + 5.0) / 2.0) << c.name;
    // Its time-zero point on the element: its delay is 0.
    e.transmit.timeZeroPoint = positions[2];
    EXPECT_DOUBLE_EQ(transmitTransitTime({3.5, 4, 0}, e, positions), 2.5) << c.name;
  }

  // Two transmitting elements send the wave of the event's type; an element
  // that is not the transducer's, or a type without delays, leaves the
  // event's own rule too.
  PulseEchoEvent e;
  e.transmit.speedOfSound = 1.0;
  e.transmit.eventType = EventType::DivergingWave;
  e.transmit.timeZeroPoint = {0, 0, 0};
  e.transmit.waveFiducial = {0, -4, 0};
  for (auto const& [first, last] : {std::pair{1, 2}, std::pair{4, 4}, std::pair{-1, -1}}) {
    e.transmit.apertureFirst = first;
    e.transmit.apertureLast = last;
    EXPECT_FALSE(singleTransmittingElement(e, positions)) << first << " to " << last;
    EXPECT_DOUBLE_EQ(transmitTransitTime({0, 6, 0}, e, positions), 6.0) << first << " to " << last;
  }
  e.transmit.apertureFirst = e.transmit.apertureLast = 2;
  e.transmit.eventType = static_cast<EventType>(9);
  EXPECT_FALSE(singleTransmittingElement(e, positions));
  EXPECT_EQ(transmitTransitTime({0, 6, 0}, e, positions), 0.0);
}

}  // namespace
}  // namespace Valdoran::US
