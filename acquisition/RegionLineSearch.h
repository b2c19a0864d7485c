#pragma once

#include "host/core/geometry/Polygon2D.h"

#include <Eigen/Core>

#include <optional>
#include <utility>
#include <vector>

namespace Valdoran::US {

/// The deepest row of a frame line whose point a region includes
/// (`Polygon2D::includesPoint`), with the answer of testing every row from
/// the bottom up, without testing every row.
///
/// Whether a point is included changes along the line only where the line
/// passes an edge of the region (within the boundary tolerance): away from
/// the edges the even-odd count is the same for every point between two
/// crossings. So the rows near an edge are tested one by one, and of the
/// rows between two such stretches only the deepest: they are all included
/// or none is. A line that misses the region costs one test and a pass over
/// the edges, where the plain search tests each of its rows.
///
/// The lines of the frames generated here (linear, sector and convex
/// geometries) are straight, their rows evenly spaced from the line's first
/// to its last point; the stretches are found on that straight line, widened
/// by twice the worst rounding of the row points and of the polygon test
/// (which grows with the size of the coordinates: a far vertex, of a region
/// steered almost sideways, widens its edges' stretches by its rounding).
/// Edges with an infinite or NaN vertex include no point on the boundary;
/// their even-odd count can change only where a line crosses the horizontal
/// or vertical line through a finite vertex coordinate, which are tested as
/// edges are. A line with exactly one end not finite is tested row by row,
/// and so are the rows of a line that runs along an edge about the boundary
/// tolerance away from it.
class RegionLineSearch {
 public:
  explicit RegionLineSearch(Geometry::Polygon2D const& region);

  /// The deepest row y in [0, rows) whose point `point(y)` the region
  /// includes, with that point; nothing when no row's point is included.
  /// `first` and `last` are `point(0)` and `point(rows - 1)`, the ends of the
  /// straight line (computed once by a caller that searches many regions).
  template <typename Point>
  std::optional<std::pair<int, Eigen::Vector2d>> deepest(int rows, Eigen::Vector2d const& first,
                                                         Eigen::Vector2d const& last, Point const& point) const;

 private:
  /// Rows [low, high] that are tested one by one.
  struct Stretch {
    int low;
    int high;
  };

  /// The stretches of the line from `first` to `last` (rows evenly between),
  /// deepest first, apart and in descending order, into `result`.
  void stretches(Eigen::Vector2d const& first, Eigen::Vector2d const& last, int rows,
                 std::vector<Stretch>& result) const;

  /// A finite edge of the boundary test, with the parts of its allowances
  /// that do not depend on the line.
  struct Edge {
    Eigen::Vector2d a;
    Eigen::Vector2d b;
    Eigen::Vector2d unit;  ///< from a to b; (1, 0) for a point-like edge
    double length = 0.0;
    double across = 0.0;
    double lengthwise = 0.0;
  };
  /// A horizontal (axis 1) or vertical (axis 0) line through a finite
  /// vertex coordinate of a region with a vertex that is not finite.
  struct AxisLine {
    int axis;
    double coordinate;
  };

  Geometry::Polygon2D m_region;
  std::vector<Edge> m_edges;
  std::vector<AxisLine> m_axisLines;
};

template <typename Point>
std::optional<std::pair<int, Eigen::Vector2d>> RegionLineSearch::deepest(int rows, Eigen::Vector2d const& first,
                                                                        Eigen::Vector2d const& last,
                                                                        Point const& point) const {
  if (rows < 1) return std::nullopt;
  auto test = [&](int y) -> std::optional<std::pair<int, Eigen::Vector2d>> {
    Eigen::Vector2d const q = y == rows - 1 ? last : y == 0 ? first : point(y);
    if (m_region.includesPoint(q)) return std::make_pair(y, q);
    return std::nullopt;
  };
  // Kept per thread: one search per line and region, millions per frame.
  thread_local std::vector<Stretch> found;
  stretches(first, last, rows, found);
  int next = rows - 1;  // the deepest row not yet decided
  for (Stretch const& s : found) {
    // Rows between stretches agree: the deepest of them decides for all.
    if (next > s.high) {
      if (auto found = test(next)) return found;
    }
    for (int y = std::min(next, s.high); y >= s.low; --y)
      if (auto found = test(y)) return found;
    next = std::min(next, s.low - 1);
  }
  if (next >= 0) return test(next);
  return std::nullopt;
}

}  // namespace Valdoran::US
