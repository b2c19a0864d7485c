#include "RegionLineSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

using Geometry::Polygon2D;

/// Relative allowance on the sizes of the coordinates involved: 2^-47, 64
/// times the rounding of one operation (2^-53). Fewer than 30 rounded
/// operations lie between a vertex or row coordinate and the comparison with
/// the tolerance (the row point, the polygon test's distance and crossing,
/// this search's own projections), each off by at most 2^-53 of a value no
/// larger than these sizes: the allowance is twice their sum. It stays that
/// near the rounding because the rows of a line running beside an edge at
/// about the tolerance are tested one by one across a stretch of its width.
constexpr double Rounding = 0x1p-47;

double largestCoordinate(Eigen::Vector2d const& v) { return v.cwiseAbs().maxCoeff(); }

/// The parameters s of the line first + s (last - first) inside a stretch,
/// as an interval that may be empty (low > high).
struct Interval {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();

  /// Keeps the s with offset + s slope in [from, to]. Anything not finite
  /// keeps every s: an allowance never excludes a row wrongly.
  void keep(double offset, double slope, double from, double to) {
    if (!std::isfinite(offset) || !std::isfinite(slope) || !std::isfinite(from) || !std::isfinite(to)) return;
    if (slope == 0.0) {
      if (offset < from || offset > to) low = std::numeric_limits<double>::infinity();
      return;
    }
    double a = (from - offset) / slope;
    double b = (to - offset) / slope;
    if (a > b) std::swap(a, b);
    low = std::max(low, a);
    high = std::min(high, b);
  }
};

}  // namespace

RegionLineSearch::RegionLineSearch(Polygon2D const& region) : m_region(region) {
  auto const& points = m_region.points();
  int const n = m_region.size();
  // The edges of the boundary test: a point, a segment, or the closed outline
  // (the even-odd count runs over the same edges).
  std::vector<std::pair<int, int>> edges;
  if (n == 1) edges.emplace_back(0, 0);
  if (n == 2) edges.emplace_back(0, 1);
  if (n >= 3)
    for (int i = 0; i < n; ++i) edges.emplace_back(i, (i + 1) % n);
  for (auto const& [i, j] : edges) {
    Eigen::Vector2d const& a = points[i];
    Eigen::Vector2d const& b = points[j];
    // Such an edge includes no point on its boundary; its crossings are the
    // axis lines below.
    if (!a.allFinite() || !b.allFinite()) continue;
    Edge edge;
    edge.a = a;
    edge.b = b;
    edge.length = (b - a).norm();
    // A point-like edge is a square around its vertex.
    edge.unit = edge.length > 0.0 ? Eigen::Vector2d((b - a) / edge.length) : Eigen::Vector2d(1.0, 0.0);
    // The polygon test rounds each coordinate of a far vertex by its size,
    // which moves its point across the edge by the part of that coordinate
    // along the normal: little for an edge that runs nearly along the
    // coordinate of the far vertex, the whole of it for a diagonal one.
    Eigen::Vector2d const ends = a.cwiseAbs() + b.cwiseAbs();
    Eigen::Vector2d const normal(-edge.unit.y(), edge.unit.x());
    edge.across = Polygon2D::Tolerance + Rounding * (ends.cwiseProduct(normal.cwiseAbs()).sum() + Polygon2D::Tolerance);
    edge.lengthwise = Rounding * ends.maxCoeff();
    m_edges.push_back(edge);
  }

  bool notFinite = false;
  for (auto const& p : points) notFinite = notFinite || !p.allFinite();
  if (notFinite && n >= 3) {
    // The even-odd count of an edge with an infinite vertex changes only on
    // the axis lines through its finite coordinates; next to an edge with a
    // NaN vertex (which counts nothing) a finite edge's change at a vertex
    // height is not balanced. Every finite vertex coordinate is such a line.
    for (auto const& p : points)
      for (int axis = 0; axis < 2; ++axis)
        if (std::isfinite(p[axis])) m_axisLines.push_back({axis, p[axis]});
  }
}

void RegionLineSearch::stretches(Eigen::Vector2d const& first, Eigen::Vector2d const& last, int rows,
                                 std::vector<Stretch>& result) const {
  result.clear();
  bool const firstFinite = first.allFinite();
  bool const lastFinite = last.allFinite();
  // A straight line whose ends are both not finite has no finite row, and a
  // region includes no such point.
  if (!firstFinite && !lastFinite) return;
  if (!firstFinite || !lastFinite) {
    result.push_back({0, rows - 1});
    return;
  }

  Eigen::Vector2d const along = last - first;
  double const lineSize = std::max(largestCoordinate(first), largestCoordinate(last));
  double const spacing = rows > 1 ? static_cast<double>(rows - 1) : 1.0;
  auto add = [&](Interval const& s) {
    if (!(s.low <= s.high) || s.high < 0.0 || s.low > 1.0) return;
    // One row more either side covers the rounding of the rows' own points.
    double const low = std::floor(std::max(s.low, 0.0) * spacing) - 1.0;
    double const high = std::ceil(std::min(s.high, 1.0) * spacing) + 1.0;
    result.push_back({static_cast<int>(std::max(low, 0.0)), static_cast<int>(std::min(high, spacing))});
  };

  for (Edge const& edge : m_edges) {
    if (!std::isfinite(edge.length)) {
      result.push_back({0, rows - 1});
      continue;
    }
    // Measured from the end nearer to the line, which keeps the distance
    // across the edge accurate when the other end lies far away.
    bool const aNearer = largestCoordinate(edge.a - first) <= largestCoordinate(edge.b - first);
    Eigen::Vector2d const& anchor = aNearer ? edge.a : edge.b;
    Eigen::Vector2d const unit = aNearer ? edge.unit : Eigen::Vector2d(-edge.unit);
    Eigen::Vector2d const normal(-unit.y(), unit.x());
    double const across = edge.across + Rounding * (lineSize + largestCoordinate(anchor));
    double const lengthwise = across + edge.lengthwise + Rounding * lineSize;
    Eigen::Vector2d const start = first - anchor;
    Interval s;
    s.keep(normal.dot(start), normal.dot(along), -across, across);
    s.keep(unit.dot(start), unit.dot(along), -lengthwise, edge.length + lengthwise);
    add(s);
  }

  for (auto const& [axis, c] : m_axisLines) {
    double const width = Polygon2D::Tolerance + Rounding * (lineSize + std::fabs(c));
    Interval s;
    s.keep(first[axis], along[axis], c - width, c + width);
    add(s);
  }

  // Deepest first (a handful of stretches: sorted by insertion), overlapping
  // and touching stretches joined in place.
  for (std::size_t k = 1; k < result.size(); ++k)
    for (std::size_t m = k; m > 0 && result[m - 1].high < result[m].high; --m) std::swap(result[m - 1], result[m]);
  std::size_t joined = 0;
  for (std::size_t k = 0; k < result.size(); ++k) {
    if (joined > 0 && result[k].high >= result[joined - 1].low - 1) {
      result[joined - 1].low = std::min(result[joined - 1].low, result[k].low);
    } else {
      result[joined++] = result[k];
    }
  }
  result.resize(joined);
}

}  // namespace Valdoran::US
