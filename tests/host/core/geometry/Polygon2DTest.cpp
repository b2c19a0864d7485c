/*
 * Checks Polygon2D point inclusion under the even-odd rule, with boundary points and points within
 * a small tolerance counted as inside. It also covers degenerate polygons and NaN, and checks that
 * equivalence compares vertices in order within a tolerance.
 */
#include "host/core/geometry/Polygon2D.h"

#include <gtest/gtest.h>

#include <limits>

namespace Valdoran::Geometry {
namespace {

Polygon2D square() { return Polygon2D({{0, 0}, {2, 0}, {2, 2}, {0, 2}}); }

TEST(Polygon2D, IncludesPointsInsideAndOnTheBoundary) {
  struct Case {
    Eigen::Vector2d point;
    bool included;
  };
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // A point 1e-10 beyond the edge x = 2 still counts as inside while one 1e-6 beyond does not, so
  // the tolerance lies between the two; a NaN coordinate is never inside.
  Case const cases[] = {
      {{1, 1}, true},        {{0, 0}, true},          {{2, 1}, true},  {{1, 2}, true},
      {{2 + 1e-10, 1}, true}, {{2 + 1e-6, 1}, false}, {{-0.5, 1}, false}, {{1, 3}, false},
      {{nan, 1}, false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(square().includesPoint(c.point), c.included) << c.point.transpose();
  }
}

TEST(Polygon2D, FollowsTheEvenOddRuleForConcaveOutlines) {
  // A "U": the notch between the arms is outside.
  Polygon2D u({{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}});
  EXPECT_TRUE(u.includesPoint({0.5, 2.5}));
  EXPECT_TRUE(u.includesPoint({2.5, 2.5}));
  // (1.5, 2.5) lies in the notch above the inner edge at y = 1, so it is outside even though it is
  // within the bounding square.
  EXPECT_FALSE(u.includesPoint({1.5, 2.5}));
  EXPECT_TRUE(u.includesPoint({1.5, 0.5}));
}

TEST(Polygon2D, DegeneratePolygonsIncludeOnlyTheirSegmentOrPoint) {
  Polygon2D line({{0, 0}, {0, 10}});
  EXPECT_TRUE(line.includesPoint({0, 5}));
  EXPECT_FALSE(line.includesPoint({0.1, 5}));
  EXPECT_FALSE(line.includesPoint({0, 10.1}));
  EXPECT_TRUE(Polygon2D({{1, 1}}).includesPoint({1, 1}));
  EXPECT_FALSE(Polygon2D().includesPoint({0, 0}));
}

TEST(Polygon2D, EquivalenceComparesVerticesInOrderWithinTolerance) {
  EXPECT_TRUE(square().isEquivalent(square()));
  EXPECT_TRUE(square().isEquivalent(Polygon2D({{0, 0}, {2, 0}, {2, 2 + 1e-10}, {0, 2}})));
  EXPECT_FALSE(square().isEquivalent(Polygon2D({{0, 0}, {2, 0}, {2, 2.001}, {0, 2}})));
  // The same corners listed from another starting vertex are not equivalent, because vertices are
  // compared position by position.
  EXPECT_FALSE(square().isEquivalent(Polygon2D({{2, 0}, {2, 2}, {0, 2}, {0, 0}})));
  EXPECT_FALSE(square().isEquivalent(Polygon2D({{0, 0}, {2, 0}, {2, 2}})));
  EXPECT_FALSE(Polygon2D({{0, 0}, {0, 1}}).isEquivalent(Polygon2D({{0, 1}, {0, 0}})));
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // NaN never equals itself, so even identical NaN vertices are not equivalent.
  EXPECT_FALSE(Polygon2D({{nan, 0}}).isEquivalent(Polygon2D({{nan, 0}})));
  EXPECT_TRUE(Polygon2D().isEquivalent(Polygon2D()));
}

}  // namespace
}  // namespace Valdoran::Geometry
