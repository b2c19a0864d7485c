#include "acquisition/RegionLineSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace Valdoran::US {
namespace {

using Geometry::Polygon2D;
using Found = std::optional<std::pair<int, Eigen::Vector2d>>;

/// A straight line of `rows` evenly spaced rows from `from` to `to`.
struct Line {
  Eigen::Vector2d from;
  Eigen::Vector2d to;
  int rows;
  Eigen::Vector2d operator()(int y) const { return from + (static_cast<double>(y) / (rows - 1)) * (to - from); }
};

Found everyRow(Polygon2D const& region, Line const& line) {
  for (int y = line.rows - 1; y >= 0; --y)
    if (region.includesPoint(line(y))) return std::make_pair(y, line(y));
  return std::nullopt;
}

Found searched(Polygon2D const& region, Line const& line) {
  return RegionLineSearch(region).deepest(line.rows, line(0), line(line.rows - 1), line);
}

void expectSameRow(Polygon2D const& region, Line const& line) {
  Found const expected = everyRow(region, line);
  Found const found = searched(region, line);
  ASSERT_EQ(found.has_value(), expected.has_value());
  if (expected) {
    EXPECT_EQ(found->first, expected->first);
    EXPECT_EQ(found->second, expected->second);
  }
}

/// Vertices and line ends on a coarse grid, so that lines run along edges,
/// through vertices and across them; some vertices far away, infinite or NaN.
TEST(RegionLineSearch, FindsTheRowOfTestingEveryRow) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> const grid{-3.0, -1.0, 0.0, 0.5, 1.0, 2.0, 4.0};
  std::vector<double> const special{1e17, -1e17, inf, -inf, nan};
  std::mt19937 random(7);
  auto pick = [&](std::vector<double> const& values) { return values[random() % values.size()]; };
  auto coordinate = [&] {
    int const kind = static_cast<int>(random() % 16);
    if (kind == 0) return pick(special);
    if (kind < 3) return std::uniform_real_distribution<double>(-4.0, 4.0)(random);
    return pick(grid);
  };
  int const cases = 10000;
  for (int c = 0; c < cases; ++c) {
    int const vertices = 1 + static_cast<int>(random() % 5);
    std::vector<Eigen::Vector2d> points;
    for (int v = 0; v < vertices; ++v) {
      // Repeated vertices make point-like and collinear edges.
      if (v > 0 && random() % 6 == 0) {
        points.push_back(points.back());
        continue;
      }
      points.emplace_back(coordinate(), coordinate());
    }
    Polygon2D const region(points);
    Line line{{pick(grid), pick(grid)}, {pick(grid), pick(grid)}, 2 + static_cast<int>(random() % 300)};
    if (random() % 4 == 0) line.to = line.from + Eigen::Vector2d(0.0, 5.0);  // a vertical frame line
    testing::Message described;
    described << "case " << c << ", line (" << line.from.transpose() << ") to (" << line.to.transpose() << "), "
              << line.rows << " rows, region";
    for (auto const& p : points) described << " (" << p.transpose() << ")";
    SCOPED_TRACE(described);
    expectSameRow(region, line);
    if (HasFailure()) return;
  }
}

/// Lines beside an edge at about the boundary tolerance: the rows along the
/// edge are all included, or none is, or they change where the line turns
/// away from the edge.
TEST(RegionLineSearch, LinesBesideAnEdgeAtTheBoundaryTolerance) {
  Polygon2D const square({{0.0, 0.0}, {0.0, 10.0}, {1.0, 10.0}, {1.0, 0.0}});
  Polygon2D const segment({{0.0, 2.0}, {0.0, 8.0}});
  double const t = Polygon2D::Tolerance;
  for (double offset : {-2 * t, -t, -t * (1 - 1e-6), 0.0, t * (1 - 1e-6), t, t * (1 + 1e-6), 2 * t, 1e-6}) {
    for (double tilt : {0.0, 1e-9, 1e-3}) {
      Line const line{{offset, -1.0}, {offset + tilt, 12.0}, 1000};
      SCOPED_TRACE(testing::Message() << "offset " << offset << " tilt " << tilt);
      expectSameRow(square, line);
      expectSameRow(segment, line);
    }
  }
}

TEST(RegionLineSearch, LinesAndRegionsThatMeetNothing) {
  Polygon2D const square({{0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}});
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(searched(square, {{5.0, 0.0}, {5.0, 9.0}, 50}));
  EXPECT_FALSE(searched(Polygon2D(), {{0.5, 0.0}, {0.5, 9.0}, 50}));
  EXPECT_FALSE(searched(Polygon2D({{nan, 0.0}, {0.0, nan}, {nan, nan}}), {{0.0, 0.0}, {0.0, 9.0}, 50}));
  // A line with no finite end has no finite row.
  EXPECT_FALSE(searched(square, {{inf, 0.0}, {inf, 1.0}, 50}));
  // A line of a single point.
  Found const one = searched(square, {{0.5, 0.5}, {0.5, 0.5}, 2});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->first, 1);
}

}  // namespace
}  // namespace Valdoran::US
