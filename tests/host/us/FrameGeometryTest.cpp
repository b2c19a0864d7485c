/*
 * Tests the four frame geometry kinds directly. It checks that the normalised-to-frame and
 * frame-to-normalised mappings invert each other, that bounds hold the sampled frame outline
 * tightly, and that hand-computed points come out right. It also covers tolerance-based and exact
 * comparison, deep cloning, round trips through stored XML properties, and the factory's null
 * result for an unknown or missing type. Conversion between pixel and image coordinates is checked
 * last. geometryKinds lists a spread of parameters, including negative steering and a half-flat
 * sector bottom, for the tests that loop over every kind.
 */
#include "host/core/Properties.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryConvexSteered.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometrySector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace Valdoran::US {
namespace {

std::unique_ptr<FrameGeometry> linear(double width, double depth, double steering) {
  auto g = std::make_unique<FrameGeometryLinear>();
  g->setWidth(width);
  g->setDepth(depth);
  g->setSteeringAngle(steering);
  return g;
}

std::unique_ptr<FrameGeometry> convex(double radius, double opening, double depth) {
  auto g = std::make_unique<FrameGeometryConvex>();
  g->setShortRadius(radius);
  g->setOpeningAngle(opening);
  g->setDepth(depth);
  return g;
}

std::unique_ptr<FrameGeometry> convexSteered(double radius, double opening, double depth, double steering) {
  auto g = std::make_unique<FrameGeometryConvexSteered>();
  g->setShortRadius(radius);
  g->setOpeningAngle(opening);
  g->setDepth(depth);
  g->setSteeringAngle(steering);
  return g;
}

std::unique_ptr<FrameGeometry> sector(double shortRadius, double longRadius, double opening, double curvature) {
  auto g = std::make_unique<FrameGeometrySector>();
  g->setShortRadius(shortRadius);
  g->setLongRadius(longRadius);
  g->setOpeningAngle(opening);
  g->setBottomCurvature(curvature);
  return g;
}

using Maker = std::function<std::unique_ptr<FrameGeometry>()>;

struct GeometryKind {
  char const* name;
  Maker make;
};

std::vector<GeometryKind> geometryKinds() {
  return {
      {"linear", [] { return linear(40, 60.1, 0); }},
      {"linear steered", [] { return linear(38.1, 50, -12); }},
      {"convex", [] { return convex(60, 30, 40); }},
      {"convex steered", [] { return convexSteered(60, 25, 80, 10); }},
      {"convex steered backwards", [] { return convexSteered(40, 35, 60, -20); }},
      {"sector", [] { return sector(100, 150, 15, 1.0); }},
      {"sector half flat", [] { return sector(20, 90, 40, 0.5); }},
  };
}

// A 9 by 9 grid of normalised points in steps of 0.125 is used; 0.125 is exact in binary, so the
// loops reach 1.0 exactly.
TEST(FrameGeometry, MappingsAreInversesOfEachOther) {
  for (auto const& kind : geometryKinds()) {
    auto g = kind.make();
    for (double u = 0.0; u <= 1.0; u += 0.125) {
      for (double v = 0.0; v <= 1.0; v += 0.125) {
        Eigen::Vector2d const frame = g->transformPoint({u, v}, FrameGeometry::NormalisedToFrame);
        Eigen::Vector2d const back = g->transformPoint(frame, FrameGeometry::FrameToNormalised);
        EXPECT_NEAR(back.x(), u, 1e-9) << kind.name << " at " << u << ", " << v;
        EXPECT_NEAR(back.y(), v, 1e-9) << kind.name << " at " << u << ", " << v;
      }
    }
  }
}

TEST(FrameGeometry, BoundsHoldTheWholeFrameTightly) {
  for (auto const& kind : geometryKinds()) {
    auto g = kind.make();
    // A nonzero offset checks that the bounds include it.
    g->setOffset({3.0, -2.0});
    Geometry::AlignedBox sampled;
    constexpr int N = 400;
    // 401 samples are taken along each of the four edges of the normalised square; the bounds must
    // contain them all and lie within 1e-3 of their extremes, so they are neither too small nor
    // loose.
    for (int i = 0; i <= N; ++i) {
      double const t = static_cast<double>(i) / N;
      for (Eigen::Vector2d n : {Eigen::Vector2d(t, 0), Eigen::Vector2d(t, 1), Eigen::Vector2d(0, t), Eigen::Vector2d(1, t)})
        sampled.extend(Eigen::Vector2d(g->toFrame(n) + g->offset()));
    }
    Geometry::AlignedBox const bounds = g->bounds();
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_LE(bounds.min()[axis], sampled.min()[axis] + 1e-9) << kind.name;
      EXPECT_GE(bounds.max()[axis], sampled.max()[axis] - 1e-9) << kind.name;
      EXPECT_NEAR(bounds.min()[axis], sampled.min()[axis], 1e-3) << kind.name;
      EXPECT_NEAR(bounds.max()[axis], sampled.max()[axis], 1e-3) << kind.name;
    }
    EXPECT_DOUBLE_EQ(g->height(), bounds.extent().y()) << kind.name;
  }
}

TEST(FrameGeometry, LinearFrame) {
  auto g = linear(40, 60.1, 0);
  EXPECT_EQ(g->type(), "linear");
  EXPECT_EQ(g->coordinateSystem(), CoordinateSystem::Image);
  // Width 40 spans x from -20 to 20 about the centre, and depth runs y from 0 to 60.1.
  EXPECT_TRUE(g->toFrame({0, 0}).isApprox(Eigen::Vector2d(-20, 0)));
  EXPECT_TRUE(g->toFrame({1, 1}).isApprox(Eigen::Vector2d(20, 60.1)));
  EXPECT_EQ(g->bounds().extent(), Eigen::Vector3d(40, 60.1, 0));
  EXPECT_EQ(g->bounds().center(), Eigen::Vector3d(0, 30.05, 0));
  EXPECT_DOUBLE_EQ(g->height(), 60.1);

  // With 45 degrees of steering and a depth of 10, the bottom middle moves sideways by 10 * tan
  // 45° = 10.
  auto steered = linear(10, 10, 45);
  Eigen::Vector2d const bottomMiddle = steered->toFrame({0.5, 1});
  EXPECT_NEAR(bottomMiddle.x(), 10, 1e-12);
  EXPECT_NEAR(bottomMiddle.y(), 10, 1e-12);
}

TEST(FrameGeometry, ConvexFrame) {
  auto g = convex(60, 30, 40);
  // Radius 60 puts the apex at (0, -60), so the top middle of the frame lies at the origin.
  EXPECT_EQ(g->apex(), Eigen::Vector2d(0, -60));
  EXPECT_TRUE(g->toFrame({0.5, 0}).isZero(1e-12));
  // The corner lies on radius 60 + 40 = 100 at 30 degrees from the vertical: x = 100 sin 30° = 50,
  // and y = -60 + 100 cos 30°.
  Eigen::Vector2d const corner = g->toFrame({1, 1});
  EXPECT_NEAR(corner.x(), 50, 1e-12);
  EXPECT_NEAR(corner.y(), -60 + 100 * std::cos(M_PI / 6), 1e-12);
  // The box's top is the short arc's end at -60 + 60 cos 30°, about -8.04, and its bottom is the
  // deep arc's middle at -60 + 100 = 40.
  EXPECT_NEAR(g->bounds().min().y(), -60 + 60 * std::cos(M_PI / 6), 1e-12);
  EXPECT_NEAR(g->bounds().max().y(), 40, 1e-12);
}

TEST(FrameGeometry, ConvexSteeredWithoutSteeringIsTheConvexFrame) {
  auto plain = convex(60, 25, 80);
  auto steered = convexSteered(60, 25, 80, 0);
  for (double u : {0.0, 0.3, 1.0}) {
    for (double v : {0.0, 0.6, 1.0}) EXPECT_TRUE(steered->toFrame({u, v}).isApprox(plain->toFrame({u, v}), 1e-12));
  }
  auto g = convexSteered(60, 25, 80, 10);
  // With 10 degrees (π/18) of steering, the middle line ends at distance 80 from the origin,
  // tilted 10 degrees, while the apex stays at (0, -60).
  Eigen::Vector2d const end = g->toFrame({0.5, 1});
  EXPECT_NEAR(end.x(), 80 * std::sin(M_PI / 18), 1e-12);
  EXPECT_NEAR(end.y(), 80 * std::cos(M_PI / 18), 1e-12);
  EXPECT_EQ(g->apex(), Eigen::Vector2d(0, -60));
}

TEST(FrameGeometry, SectorFrame) {
  auto g = sector(100, 150, 15, 1.0);
  // Depth is the long radius minus the short one, 150 - 100 = 50; setting a depth of 60 keeps the
  // short radius and moves the long radius to 160.
  EXPECT_DOUBLE_EQ(g->depth(), 50);
  EXPECT_TRUE(g->toFrame({0.5, 1}).isApprox(Eigen::Vector2d(0, 50)));
  g->setDepth(60);
  EXPECT_DOUBLE_EQ(static_cast<FrameGeometrySector&>(*g).longRadius(), 160);

  auto flat = sector(20, 90, 40, 0.0);
  // Curvature 0 gives a flat bottom at y = 90 - 20 = 70 for every u tested.
  for (double u : {0.0, 0.25, 0.5, 1.0}) EXPECT_NEAR(flat->toFrame({u, 1}).y(), 70, 1e-12);
}

TEST(FrameGeometry, ToleranceComparison) {
  auto a = linear(40, 60, 5);
  // Widths 40 and 40.0005 differ by 0.0005: within a tolerance of 0.001, outside 0.0001, and never
  // equal under ==.
  auto b = linear(40.0005, 60, 5);
  EXPECT_TRUE(a->isApprox(*b, false, 0.001));
  EXPECT_FALSE(a->isApprox(*b, false, 0.0001));
  EXPECT_FALSE(*a == *b);
  // Different kinds do not compare approximately equal, even with a tolerance of 1e9.
  EXPECT_FALSE(a->isApprox(*convex(40, 5, 60), false, 1e9));

  b = a->clone();
  EXPECT_TRUE(*a == *b);
  // An offset change of 0.01 exceeds the 0.001 tolerance.
  b->setOffset({0, 0.01});
  EXPECT_FALSE(a->isApprox(*b, false, 0.001));
  b = a->clone();
  // The prescan descriptor is ignored when isApprox's second argument is false and compared when
  // it is true; == compares it as well.
  b->setImgDescPrescan(ImageDescriptor(PixelType::Float, {64, 128, 1}));
  EXPECT_TRUE(a->isApprox(*b, false, 0.001));
  EXPECT_FALSE(a->isApprox(*b, true, 0.001));
  EXPECT_FALSE(*a == *b);
}

TEST(FrameGeometry, CloneIsIndependentAndKeepsTheKind) {
  for (auto const& kind : geometryKinds()) {
    auto g = kind.make();
    auto copy = g->clone();
    // The copy must have the same dynamic type and equal contents, and changing its depth must
    // leave the original as it was.
    EXPECT_EQ(typeid(*copy), typeid(*g)) << kind.name;
    EXPECT_TRUE(*copy == *g) << kind.name;
    copy->setDepth(g->depth() + 1);
    EXPECT_FALSE(*copy == *g) << kind.name;
  }
}

TEST(FrameGeometry, StoredFormRoundTripsThroughXml) {
  for (auto const& kind : geometryKinds()) {
    auto g = kind.make();
    // The offset and both descriptors, with their spacing, shift and channel counts, are set so
    // the round trip covers more than the shape parameters.
    g->setOffset({1.25, -30.05});
    ImageDescriptor desc(PixelType::Short, {160, 241, 2}, 1);
    desc.setSpacing({0.25, 0.25, 1.0}, true);
    desc.setShift(2.0);
    g->setImgDesc(desc);
    g->setImgDescPrescan(ImageDescriptor(PixelType::Float, {128, 2000, 1}, 2));
    Properties p;
    g->configuration(p);
    auto restored = FrameGeometry::create(*Properties::fromXml(p.toXml()));
    ASSERT_TRUE(restored) << kind.name;
    EXPECT_TRUE(*restored == *g) << kind.name;
  }
  Properties unknown;
  unknown.setParam("type", std::string("trapezoid"));
  // An unknown type, or properties with no type at all, makes create return nullptr.
  EXPECT_EQ(FrameGeometry::create(unknown), nullptr);
  EXPECT_EQ(FrameGeometry::create(Properties()), nullptr);
}

TEST(FrameGeometry, ConversionBetweenPixelAndImageCoordinates) {
  FrameGeometryLinear g(CoordinateSystem::Pixel);
  g.setWidth(100);
  g.setDepth(200);
  g.setSteeringAngle(5);
  g.setOffset({10, -20});
  // A pixel-space geometry without an image descriptor cannot convert to image space and throws
  // invalid_argument.
  EXPECT_THROW(g.convertToCoordinateSystem(CoordinateSystem::Image), std::invalid_argument);

  ImageDescriptor desc(PixelType::Float, {100, 200, 1});
  desc.setSpacing({0.2, 0.3, 1.0}, true);
  // With 0.2 by 0.3 mm spacing, a width of 100 px becomes 20 mm, a depth of 200 px becomes 60 mm,
  // the offset (10, -20) becomes (2, -6), and the angle stays at 5 degrees.
  g.setImgDesc(desc);
  auto image = g.convertToCoordinateSystem(CoordinateSystem::Image);
  auto const& converted = static_cast<FrameGeometryLinear const&>(*image);
  EXPECT_EQ(converted.coordinateSystem(), CoordinateSystem::Image);
  EXPECT_DOUBLE_EQ(converted.width(), 20);
  EXPECT_DOUBLE_EQ(converted.depth(), 60);
  EXPECT_DOUBLE_EQ(converted.steeringAngle(), 5);
  EXPECT_TRUE(converted.offset().isApprox(Eigen::Vector2d(2, -6)));
  EXPECT_EQ(converted.imgDesc(), desc);

  // Converting back must match the original within 1e-9, descriptors included; converting to the
  // system already held gives an equal geometry.
  auto back = image->convertToCoordinateSystem(CoordinateSystem::Pixel);
  EXPECT_TRUE(back->isApprox(g, true, 1e-9));
  EXPECT_TRUE(*image->convertToCoordinateSystem(CoordinateSystem::Image) == *image);
}

}  // namespace
}  // namespace Valdoran::US
