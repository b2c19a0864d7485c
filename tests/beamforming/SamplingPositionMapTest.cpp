/*
 * Tests of SamplingPositionMap, which turns a frame geometry and its BeamformingRois into a
 * two-channel float image of frame positions, with NaN in both channels where a ROI does not
 * sample. Two-vertex ROIs are scan lines: the map has one column per line and one row per prescan
 * row, and these tests need no OpenGL. Polygon ROIs give one slice per ROI over the prescan grid
 * and are computed by the plugin's OpenGL program, so their fixture registers PluginResources and
 * requires a headless context. Refused inputs throw std::runtime_error whose text is checked
 * through thrownText, and most are also logged under "BeamformingAlgorithm".
 */
#include "beamforming/SamplingPositionMap.h"

#include "tests/acquisition/FrameAcquisitionTestSupport.h"
#include "tests/beamforming/BeamformingTestSupport.h"

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/image/TypedImage.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryConvexSteered.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometrySector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace Valdoran::US {
namespace {

using Eigen::Vector2d;

// width and height are prescan pixels while the frame stays 40 mm wide; the row spacing depth /
// height makes each prescan row cover an equal share of the depth.
std::shared_ptr<FrameGeometry const> linearGeometry(int width, int height, double depth = 50.0,
                                                    double steering = 0.0) {
  auto geometry = std::make_shared<FrameGeometryLinear>();
  geometry->setWidth(40.0);
  geometry->setDepth(depth);
  geometry->setSteeringAngle(steering);
  ImageDescriptor prescan(PixelType::Short, {width, height, 1}, 1);
  prescan.setSpacing({1.0, depth / height, 1.0}, false);
  geometry->setImgDescPrescan(prescan);
  return geometry;
}

// Each point list becomes one ROI; two points give a line ROI, more a polygon.
std::shared_ptr<BeamformingRois const> regions(std::vector<std::vector<Vector2d>> const& polygons) {
  auto rois = std::make_shared<BeamformingRois>();
  for (auto const& points : polygons) rois->add(Geometry::Polygon2D(points));
  return rois;
}

MemImage const& mapOf(SamplingPositionMap const& map) { return *map.samplePositions->mem(); }

void expectPosition(MemImage const& map, int x, int y, int z, Vector2d const& expected, double tolerance) {
  EXPECT_NEAR(map.valueAsDouble(x, y, z, 0), expected.x(), tolerance) << "at " << x << ", " << y << ", " << z;
  EXPECT_NEAR(map.valueAsDouble(x, y, z, 1), expected.y(), tolerance) << "at " << x << ", " << y << ", " << z;
}

void expectInvalid(MemImage const& map, int x, int y, int z) {
  EXPECT_TRUE(std::isnan(map.valueAsDouble(x, y, z, 0))) << "at " << x << ", " << y << ", " << z;
  EXPECT_TRUE(std::isnan(map.valueAsDouble(x, y, z, 1))) << "at " << x << ", " << y << ", " << z;
}

// Only std::runtime_error is caught; any other exception leaves the test, and normal return gives
// "nothing thrown".
std::string thrownText(std::function<void()> const& f) {
  try {
    f();
  } catch (std::runtime_error const& e) {
    return e.what();
  }
  return "nothing thrown";
}

// The geometry is checked first, so a missing geometry is reported even when the ROIs are missing
// too; a null ROI list and an empty one get different wording.
TEST(SamplingPositionMap, RefusesMissingOrEmptyInputs) {
  Log::Capture log(Log::Error);
  auto const geometry = linearGeometry(10, 20);
  auto const lines = regions({{{0, 0}, {0, 10}}});
  // The text says which input is missing and what the caller must add.
  std::string const invalid = "Invalid frame geometry or beamforming ROIs: ";
  std::string const noGeometry = invalid +
                                 "the frame has no frame geometry; add a FrameGeometryMetadata component holding one "
                                 "to the frame, or give its FrameAcquisition a frame geometry";
  std::string const addRegions =
      " beamforming ROIs; add a BeamformingRois component with one region per event to the frame, or give its "
      "FrameAcquisition its regions";
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(nullptr, lines); }), noGeometry);
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(nullptr, nullptr); }), noGeometry);
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(geometry, nullptr); }), invalid + "the frame has no" + addRegions);
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(geometry, regions({})); }),
            invalid + "the frame has an empty list of" + addRegions);
  EXPECT_TRUE(log.contains(Log::Error, noGeometry, "BeamformingAlgorithm"));
}

TEST(SamplingPositionMap, RefusesMapsBeyondTheImageLimitsBeforeAllocating) {
  Log::Capture log(Log::Error);
  // 4096 x 4096 x 9 texels with 2 channels is 301989888 elements, over the 268435456 limit.
  std::vector<std::vector<Vector2d>> triangles(9, {{0, 0}, {3, 20}, {-3, 20}});
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(linearGeometry(4096, 4096), regions(triangles)); }),
            "The sampling position map cannot be created: an image of 4096 x 4096 x 9 pixels with 2 channels has "
            "301989888 elements, more than 268435456");
  // 20000 lines on 64 rows is only 2560000 elements, so here it is the width of 20000 columns,
  // over 16384 per axis, that is refused.
  std::vector<std::vector<Vector2d>> lines(20000, {{0, 0}, {0, 10}});
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(linearGeometry(64, 64), regions(lines)); }),
            "The sampling position map cannot be created: an image of 20000 x 64 x 1 pixels with 2 channels exceeds "
            "16384 pixels along an axis");
}

TEST(SamplingPositionMap, RefusesScanLinesMixedWithPolygons) {
  Log::Capture log(Log::Error);
  // Two line ROIs and one triangle in a single list must be refused.
  auto const mixed = regions({{{-5, 0}, {-5, 40}}, {{5, 0}, {5, 40}}, {{0, 0}, {3, 20}, {-3, 20}}});
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(linearGeometry(10, 20), mixed); }),
            "BeamformingRois: mixed ROI types (line vs polygon). All ROIs must be either lines (two vertices) or "
            "polygons.");
  EXPECT_TRUE(log.contains(Log::Error,
                           "BeamformingRois must all be of the same type (all line ROIs or all polygonal ROIs), but "
                           "mixed types were given.",
                           "BeamformingAlgorithm"));
}

// Each line keeps the prescan rows whose centre depth lies between its ends, at the line's
// constant lateral position, and NaN elsewhere.
TEST(SamplingPositionMap, ScanLinesFollowTheirPrescanColumnBetweenTheirEnds) {
  auto const geometry = linearGeometry(100, 400);
  // Depth ranges 10..40, 0..50 and 25..26 mm of a 50 mm frame.
  std::vector<Vector2d> const tops{{-12.0, 10.0}, {0.0, 0.0}, {7.5, 25.0}};
  std::vector<Vector2d> const bottoms{{-12.0, 40.0}, {0.0, 50.0}, {7.5, 26.0}};
  SamplingPositionMap const map(geometry, regions({{tops[0], bottoms[0]}, {tops[1], bottoms[1]}, {tops[2], bottoms[2]}}));

  ImageDescriptor const d = map.samplePositions->descriptor();
  EXPECT_EQ(d.pixelType(), PixelType::Float);
  EXPECT_EQ(d.channels(), 2);
  // One column per line, one row per prescan row and a single slice, on the prescan spacing.
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(3, 400, 1));
  EXPECT_EQ(d.spacing(), geometry->imgDescPrescan().spacing());

  MemImage const& positions = mapOf(map);
  for (int i = 0; i < 3; ++i) {
    int valid = 0;
    for (int j = 0; j < 400; ++j) {
      double const depth = 50.0 * (j + 0.5) / 400;  // centre of prescan row j
      if (depth >= tops[i].y() && depth <= bottoms[i].y()) {
        expectPosition(positions, i, j, 0, {tops[i].x(), depth}, 1e-4);
        ++valid;
      } else {
        expectInvalid(positions, i, j, 0);
      }
    }
    // Row centres sit at 0.125 mm steps starting at 0.0625 mm, so the 30 mm line keeps 240 rows
    // and the 25..26 mm line keeps rows 200..207, 8 in all.
    EXPECT_EQ(valid, static_cast<int>(std::lround((bottoms[i].y() - tops[i].y()) / 50.0 * 400))) << "line " << i;
  }
}

// On a convex steered frame a line follows the frame's own scan line, not a straight segment,
// between its two ends.
TEST(SamplingPositionMap, ScanLinesOfCurvedFramesRunAlongTheFrameLines) {
  auto convex = std::make_shared<FrameGeometryConvexSteered>();
  convex->setShortRadius(40.0);
  convex->setOpeningAngle(60.0);
  convex->setSteeringAngle(5.0);
  convex->setDepth(60.0);
  convex->setImgDescPrescan(ImageDescriptor(PixelType::Float, {32, 50, 1}, 1));
  // A line from the array surface down the line at lateral fraction 0.25, and
  // one that starts deep and ends shallow.
  Vector2d const top = convex->toFrame({0.25, 0.1});
  Vector2d const bottom = convex->toFrame({0.25, 0.9});
  SamplingPositionMap const map(convex, regions({{top, bottom}, {bottom, top}}));

  MemImage const& positions = mapOf(map);
  for (int j = 0; j < 50; ++j) {
    // Rows with t in 0.1..0.9 are rows 5..44 of 50; the second line, listed deep end first, must
    // stay NaN on every row.
    double const t = (j + 0.5) / 50;
    if (t >= 0.1 && t <= 0.9)
      expectPosition(positions, 0, j, 0, convex->toFrame({0.25, t}), 1e-4);
    else
      expectInvalid(positions, 0, j, 0);
    expectInvalid(positions, 1, j, 0);  // deep vertex first: no sample
  }
}

/// Polygon maps run the plugin's OpenGL program, read from its repository.
class SamplingPositionMapPolygons : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before the map is built when no context is available.
  void SetUp() override {
    ASSERT_TRUE(GL::ContextManager::get().isAvailable()) << "headless OpenGL is not available";
    m_resources = std::make_unique<Testing::PluginResources>();
  }

  std::unique_ptr<Testing::PluginResources> m_resources;
};

// The prescan grid is replaced with a float grid of the given size and 2 channels, and the same
// pointer is returned so calls can be chained.
template <typename G>
std::shared_ptr<G> withPrescan(std::shared_ptr<G> geometry, int width, int height) {
  geometry->setImgDescPrescan(ImageDescriptor(PixelType::Float, {width, height, 1}, 2));
  return geometry;
}

// Each texel is expected at its centre mapped through toFrame, and is kept for a polygon only when
// that position lies inside it; the map has one slice per polygon.
TEST_F(SamplingPositionMapPolygons, EachPolygonKeepsTheGridPositionsItIncludes) {
  // Texel centres of a 64 x 256 grid over 64 x 256 mm lie at half millimetres,
  // half a millimetre away from the polygons' axis-parallel edges.
  auto geometry = std::make_shared<FrameGeometryLinear>();
  geometry->setWidth(64.0);
  geometry->setDepth(256.0);
  withPrescan(geometry, 64, 256);
  auto const polygons = regions({{{-20, 10}, {0, 10}, {0, 100}, {-20, 100}}, {{5, 50}, {30, 50}, {30, 200}}});
  SamplingPositionMap const map(geometry, polygons);

  ImageDescriptor const d = map.samplePositions->descriptor();
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(64, 256, 2));
  EXPECT_EQ(d.pixelType(), PixelType::Float);
  EXPECT_EQ(d.channels(), 2);
  MemImage const& positions = mapOf(map);
  int inside[2] = {0, 0};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 64; ++x) {
      Vector2d const expected = geometry->toFrame({(x + 0.5) / 64, (y + 0.5) / 256});
      for (int k = 0; k < 2; ++k) {
        if (polygons->roi(k).includesPoint(expected)) {
          expectPosition(positions, x, y, k, expected, 1e-3);
          ++inside[k];
        } else {
          expectInvalid(positions, x, y, k);
        }
      }
    }
  // The rectangle spans 20 mm laterally and 90 mm in depth on a 1 mm grid, so it holds 20 x 90 =
  // 1800 texel centres.
  EXPECT_EQ(inside[0], 20 * 90);
  EXPECT_GT(inside[1], 1000);
}

// A square of 1000 mm holds each of the four frames, so every texel of every geometry kind must be
// valid and sit at toFrame of its normalized centre.
TEST_F(SamplingPositionMapPolygons, GridPositionsFollowEveryGeometryKind) {
  auto steered = std::make_shared<FrameGeometryLinear>();
  steered->setWidth(30.0);
  steered->setDepth(40.0);
  steered->setSteeringAngle(-12.0);
  auto convex = std::make_shared<FrameGeometryConvex>();
  convex->setShortRadius(50.0);
  convex->setOpeningAngle(30.0);
  convex->setDepth(70.0);
  auto convexSteered = std::make_shared<FrameGeometryConvexSteered>();
  convexSteered->setShortRadius(40.0);
  convexSteered->setOpeningAngle(25.0);
  convexSteered->setSteeringAngle(8.0);
  convexSteered->setDepth(60.0);
  auto sector = std::make_shared<FrameGeometrySector>();
  sector->setShortRadius(20.0);
  sector->setLongRadius(90.0);
  sector->setOpeningAngle(35.0);
  sector->setBottomCurvature(1.0);
  std::shared_ptr<FrameGeometry> const geometries[] = {withPrescan(steered, 37, 90), withPrescan(convex, 50, 70),
                                                       withPrescan(convexSteered, 41, 64), withPrescan(sector, 33, 80)};
  // One polygon holding every frame.
  auto const everything = regions({{{-500, -500}, {500, -500}, {500, 500}, {-500, 500}}});
  for (auto const& geometry : geometries) {
    SCOPED_TRACE(geometry->type());
    SamplingPositionMap const map(geometry, everything);
    MemImage const& positions = mapOf(map);
    ImageDescriptor const& grid = geometry->imgDescPrescan();
    for (int y = 0; y < grid.height(); ++y)
      for (int x = 0; x < grid.width(); ++x)
        expectPosition(positions, x, y, 0,
                       geometry->toFrame({(x + 0.5) / grid.width(), (y + 0.5) / grid.height()}), 2e-3);
  }
}

/// Diverging waves whose virtual sources lie on the array, and the waves of
/// single transmitting elements (their own spherical waves, whatever the
/// event's type, wherever a virtual source lies), reach every point in front
/// of the array: each event's slice holds every texel of the frame.
TEST_F(SamplingPositionMapPolygons, WavesFromTheArrayReachTheWholeFrame) {
  // Overrides the transmit and receive apertures on a copy of the record passed in.
  auto apertures = [](FrameParameters r, int transmit, int receive) {
    r.maxTransmitAperture = transmit;
    r.maxReceiveAperture = receive;
    return r;
  };
  struct Case {
    char const* name;
    FrameParameters record;
  };
  Case const cases[] = {
      {"sources on the array", Valdoran::Test::divergingRecord(3, 2, 0.0, 0.0)},
      {"single elements, sources 1e-12 mm behind", apertures(Valdoran::Test::divergingRecord(4, 1, 0.0, 1e-12), 1, 1)},
      {"single elements, sources 25 mm behind", apertures(Valdoran::Test::divergingRecord(2, 2, 0.0, 25.0), 1, 1)},
      {"plane waves of single elements", apertures(Valdoran::Test::planeWaveRecord(4, 1, 0.0), 1, 1)},
      {"plane waves, one transmit and 48 receive elements",
       apertures(Valdoran::Test::planeWaveRecord(3, 1, 0.0), 1, 48)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAcquisition const acquisition(Valdoran::Test::linear128(), c.record);
    ASSERT_FALSE(acquisition.events().empty());
    // The acquisition makes one ROI per event, and the map gets one slice per ROI.
    ASSERT_EQ(static_cast<std::size_t>(acquisition.rois()->size()), acquisition.events().size());
    // The map runs on a clone of the acquisition's geometry with a 24 x 40 prescan grid of its
    // own.
    std::shared_ptr<FrameGeometry> geometry = acquisition.frameGeometry()->frameGeometry()->clone();
    withPrescan(geometry, 24, 40);
    SamplingPositionMap const map(geometry, std::make_shared<BeamformingRois const>(*acquisition.rois()));
    MemImage const& positions = mapOf(map);
    for (int k = 0; k < acquisition.rois()->size(); ++k)
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 24; ++x)
          expectPosition(positions, x, y, k, geometry->toFrame({(x + 0.5) / 24, (y + 0.5) / 40}), 2e-3);
  }
}

// Dropping the plugin's resources removes the OpenGL program, so building a polygon map throws and
// logs the same text.
TEST_F(SamplingPositionMapPolygons, FailsWithoutItsProgram) {
  m_resources.reset();
  auto geometry = std::make_shared<FrameGeometryLinear>();
  geometry->setWidth(9.0);
  geometry->setDepth(5.0);
  withPrescan(geometry, 9, 5);
  Log::Capture log(Log::Error);
  EXPECT_EQ(thrownText([&] { SamplingPositionMap(geometry, regions({{{-1, 0}, {1, 0}, {0, 2}}})); }),
            "Failed to create compute program for sampling position map");
  EXPECT_TRUE(log.contains(Log::Error, "Failed to create compute program for sampling position map",
                           "BeamformingAlgorithm"));
}

// A 9 mm by 5 mm frame on a 9 x 5 grid has 1 mm texels, so column x lies at x - 4 mm laterally and
// row y at y + 0.5 mm depth; the polygon covers all of them, so any texel left unwritten would
// fail.
TEST_F(SamplingPositionMapPolygons, GridsThatAreNotMultiplesOfEightAreCoveredWhole) {
  // Width 9 needs two work groups across; height 5 one, partly idle.
  auto geometry = std::make_shared<FrameGeometryLinear>();
  geometry->setWidth(9.0);
  geometry->setDepth(5.0);
  withPrescan(geometry, 9, 5);
  SamplingPositionMap const map(geometry, regions({{{-10, -1}, {10, -1}, {10, 10}, {-10, 10}}}));
  MemImage const& positions = mapOf(map);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) expectPosition(positions, x, y, 0, {x - 4.0, y + 0.5}, 1e-4);
}

}  // namespace
}  // namespace Valdoran::US
