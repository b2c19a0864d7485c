#include "RegionLineSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

using Geometry::Polygon2D;

/// Relative allowance, far beyond the rounding of a few operations on
/// coordinates of that size (2^-40 against 2^-53 per operation).
constexpr double Rounding = 0x1p-40;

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
  int const n = m_region.size();
  // The edges of the boundary test: a point, a segment, or the closed outline
  // (the even-odd count runs over the same edges).
  if (n == 1) m_edges.emplace_back(0, 0);
  if (n == 2) m_edges.emplace_back(0, 1);
  if (n >= 3)
    for (int i = 0; i < n; ++i) m_edges.emplace_back(i, (i + 1) % n);
  for (auto const& p : m_region.points()) m_notFinite = m_notFinite || !p.allFinite();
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

  auto const& points = m_region.points();
  for (auto const& [i, j] : m_edges) {
    Eigen::Vector2d const& a = points[i];
    Eigen::Vector2d const& b = points[j];
    // Such an edge includes no point on its boundary; its crossings are the
    // axis lines below.
    if (!a.allFinite() || !b.allFinite()) continue;
    // Measured from the end nearer to the line, which keeps the distance
    // across the edge accurate when the other end lies far away.
    bool const aNearer = largestCoordinate(a - first) <= largestCoordinate(b - first);
    Eigen::Vector2d const& anchor = aNearer ? a : b;
    Eigen::Vector2d const& other = aNearer ? b : a;
    Eigen::Vector2d const edge = other - anchor;
    double const length = edge.norm();
    if (!std::isfinite(length)) {
      result.push_back({0, rows - 1});
      continue;
    }
    // A point-like edge is a square around its vertex.
    Eigen::Vector2d const unit = length > 0.0 ? Eigen::Vector2d(edge / length) : Eigen::Vector2d(1.0, 0.0);
    Eigen::Vector2d const normal(-unit.y(), unit.x());
    // The polygon test rounds each coordinate of a far vertex by its size,
    // which moves its point across the edge by the part of that coordinate
    // along the normal: little for an edge that runs nearly along the
    // coordinate of the far vertex, the whole of it for a diagonal one.
    Eigen::Vector2d const ends = a.cwiseAbs() + b.cwiseAbs();
    double const across =
        Polygon2D::Tolerance +
        Rounding * (lineSize + largestCoordinate(anchor) + ends.cwiseProduct(normal.cwiseAbs()).sum() +
                    Polygon2D::Tolerance);
    double const lengthwise = across + Rounding * (lineSize + ends.maxCoeff());
    Eigen::Vector2d const start = first - anchor;
    Interval s;
    s.keep(normal.dot(start), normal.dot(along), -across, across);
    s.keep(unit.dot(start), unit.dot(along), -lengthwise, length + lengthwise);
    add(s);
  }

  if (m_notFinite && m_region.size() >= 3) {
    // The even-odd count of an edge with an infinite vertex changes only on
    // the axis lines through its finite coordinates; next to an edge with a
    // NaN vertex (which counts nothing) a finite edge's change at a vertex
    // height is not balanced. Every finite vertex coordinate is such a line.
    for (auto const& p : points) {
      for (int axis = 0; axis < 2; ++axis) {
        double const c = p[axis];
        if (!std::isfinite(c)) continue;
        double const width = Polygon2D::Tolerance + Rounding * (lineSize + std::fabs(c));
        Interval s;
        s.keep(first[axis], along[axis], c - width, c + width);
        add(s);
      }
    }
  }

  // Deepest first, overlapping and touching stretches joined in place.
  std::sort(result.begin(), result.end(), [](Stretch const& x, Stretch const& y) { return x.high > y.high; });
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
