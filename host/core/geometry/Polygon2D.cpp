#include "Polygon2D.h"

#include <cmath>
#include <utility>

namespace Valdoran::Geometry {
namespace {

/// Distance from `p` to the segment from `a` to `b`.
double distanceToSegment(Eigen::Vector2d const& p, Eigen::Vector2d const& a, Eigen::Vector2d const& b) {
  Eigen::Vector2d const ab = b - a;
  double const lengthSquared = ab.squaredNorm();
  double t = lengthSquared > 0.0 ? (p - a).dot(ab) / lengthSquared : 0.0;
  t = std::fmin(1.0, std::fmax(0.0, t));
  return (p - (a + t * ab)).norm();
}

bool onBoundary(std::vector<Eigen::Vector2d> const& points, Eigen::Vector2d const& p) {
  std::size_t const n = points.size();
  if (n == 1) return (p - points[0]).norm() <= Polygon2D::Tolerance;
  // A segment is its single edge; a polygon closes back to the first vertex.
  std::size_t const edges = n == 2 ? 1 : n;
  for (std::size_t i = 0; i < edges; ++i) {
    if (distanceToSegment(p, points[i], points[(i + 1) % n]) <= Polygon2D::Tolerance) return true;
  }
  return false;
}

/// Even-odd rule: a ray towards +x crosses the outline an odd number of times.
bool insideEvenOdd(std::vector<Eigen::Vector2d> const& points, Eigen::Vector2d const& p) {
  bool inside = false;
  std::size_t const n = points.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    Eigen::Vector2d const& a = points[i];
    Eigen::Vector2d const& b = points[j];
    if ((a.y() > p.y()) != (b.y() > p.y())) {
      double const xCross = a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
      if (p.x() < xCross) inside = !inside;
    }
  }
  return inside;
}

}  // namespace

Polygon2D::Polygon2D(std::vector<Eigen::Vector2d> points) : m_points(std::move(points)) {}

bool Polygon2D::includesPoint(Eigen::Vector2d const& point) const {
  if (m_points.empty() || !point.allFinite()) return false;
  if (onBoundary(m_points, point)) return true;
  return m_points.size() >= 3 && insideEvenOdd(m_points, point);
}

bool Polygon2D::isEquivalent(Polygon2D const& other) const {
  if (m_points.size() != other.m_points.size()) return false;
  for (std::size_t i = 0; i < m_points.size(); ++i) {
    Eigen::Vector2d const d = (m_points[i] - other.m_points[i]).cwiseAbs();
    // Written so that NaN compares unequal.
    if (!(d.x() <= Tolerance && d.y() <= Tolerance)) return false;
  }
  return true;
}

}  // namespace Valdoran::Geometry
