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

/// A straight line of `rows` rows from the apex outwards, each row computed
/// as the fan geometries compute theirs: apex + radius (sin, cos).
struct FanLine {
  Eigen::Vector2d apex;
  double angle;
  double length;
  int rows;
  Eigen::Vector2d operator()(int y) const {
    double const radius = (static_cast<double>(y) / (rows - 1)) * length;
    return apex + radius * Eigen::Vector2d(std::sin(angle), std::cos(angle));
  }
};

template <typename AnyLine = Line>
Found everyRow(Polygon2D const& region, AnyLine const& line) {
  for (int y = line.rows - 1; y >= 0; --y)
    if (region.includesPoint(line(y))) return std::make_pair(y, line(y));
  return std::nullopt;
}

template <typename AnyLine = Line>
Found searched(Polygon2D const& region, AnyLine const& line) {
  return RegionLineSearch(region).deepest(line.rows, line(0), line(line.rows - 1), line);
}

template <typename AnyLine = Line>
void expectSameRow(Polygon2D const& region, AnyLine const& line) {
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

/// Lines beside an edge whose distance to it meets the boundary tolerance
/// within the rounding of the rows and of the polygon test, at coordinates
/// from 0.1 to 10^5 mm and in any direction, straight or computed as the fan
/// geometries compute their rows, along the edge or turning away from it.
/// The rows tested one by one lie within a few dozen roundings of the
/// tolerance; outside them every row gives the answer of the deepest.
TEST(RegionLineSearch, LinesMeetingTheToleranceWithinTheRounding) {
  double const t = Polygon2D::Tolerance;
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int c = 0; c < 3000; ++c) {
    double const size = std::pow(10.0, -1.0 + 6.0 * unit(random));
    double const direction = c % 4 == 0 ? 0.0 : c % 4 == 1 ? M_PI / 2 : 2 * M_PI * unit(random);
    Eigen::Vector2d const along(std::sin(direction), std::cos(direction));
    Eigen::Vector2d const across(-along.y(), along.x());
    Eigen::Vector2d const a = size * Eigen::Vector2d(2 * unit(random) - 1, 2 * unit(random) - 1);
    Eigen::Vector2d const b = a + size * unit(random) * along;
    double const width = c % 3 == 0 ? 0.0 : size * unit(random);
    Polygon2D const region(c % 5 == 0 ? std::vector<Eigen::Vector2d>{a, b}
                                      : std::vector<Eigen::Vector2d>{a, b, b + width * across, a + width * across});
    // At the tolerance on either side, or on the edge, to within far less
    // than the rounding of the coordinates; parallel to the edge or turning
    // away from it by up to a few tolerances over its length.
    double const side = c % 7 == 0 ? 0.0 : (c % 2 ? t : -t);
    double const offset = side * (1.0 + (unit(random) - 0.5) * std::pow(2.0, -20.0 - 30.0 * unit(random)));
    double const turn = c % 3 == 1 ? 0.0 : (unit(random) - 0.5) * 8.0 * t / size;
    Eigen::Vector2d const start = a + offset * across - 0.2 * (b - a).norm() * along;
    double const length = 1.4 * (b - a).norm() + 0.1 * size;
    double const angle = direction - turn;
    int const rows = 2 + static_cast<int>(random() % 400);
    SCOPED_TRACE(testing::Message() << "case " << c << ", size " << size << ", offset / tolerance " << offset / t
                                    << ", turn " << turn << ", " << rows << " rows");
    FanLine const fan{start, angle, length, rows};
    expectSameRow(region, fan);
    expectSameRow(region, Line{fan(0), fan(rows - 1), rows});
    if (HasFailure()) return;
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
