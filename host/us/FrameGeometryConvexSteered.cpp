/*
 * Implements the steered convex mapping. `toFrame` starts each line on the short arc and goes the
 * depth along theta + beta. `toNormalised` recovers theta from the triangle formed by the apex,
 * the line start and the point. The outline uses the fact that every line end lies at one distance
 * from the apex and one angle offset from its line angle.
 */
#include "FrameGeometryConvexSteered.h"

#include <cmath>

namespace Valdoran::US {
namespace {

Eigen::Vector2d direction(double angle) { return {std::sin(angle), std::cos(angle)}; }

}  // namespace

FrameGeometryConvexSteered::FrameGeometryConvexSteered(CoordinateSystem coordinateSystem)
    : FrameGeometryFan(coordinateSystem) {}

std::unique_ptr<FrameGeometry> FrameGeometryConvexSteered::clone() const {
  return std::make_unique<FrameGeometryConvexSteered>(*this);
}

Eigen::Vector2d FrameGeometryConvexSteered::toFrame(Eigen::Vector2d const& n) const {
  double const theta = lineAngle(n.x());
  double const beta = m_steeringAngle * M_PI / 180.0;
  return polar(m_shortRadius, theta) + n.y() * m_depth * direction(theta + beta);
}

Eigen::Vector2d FrameGeometryConvexSteered::toNormalised(Eigen::Vector2d const& p) const {
  double const beta = m_steeringAngle * M_PI / 180.0;
  Eigen::Vector2d const q = p - apex();
  double const psi = std::atan2(q.x(), q.y());
  // In the triangle apex, line start (distance r) and point (distance |q|), the angle at the point
  // between q and the line direction is theta + beta - psi. The sine rule gives its sine as r *
  // sin(beta) / |q|.
  double const theta = psi - beta + std::asin(m_shortRadius * std::sin(beta) / q.norm());
  // The line start r * e(theta) projects onto the line direction as r * cos(beta), so subtracting
  // it leaves the distance run along the line.
  double const along = q.dot(direction(theta + beta)) - m_shortRadius * std::cos(beta);
  return {lateralOf(theta), along / m_depth};
}

std::vector<FrameGeometry::ShapeValue> FrameGeometryConvexSteered::shapeValues() {
  return {{"shortRadius", &m_shortRadius, ShapeValue::Axial},
          {"openingAngle", &m_openingAngle, ShapeValue::Angle},
          {"depth", &m_depth, ShapeValue::Axial},
          {"steeringAngle", &m_steeringAngle, ShapeValue::Angle}};
}

std::vector<Eigen::Vector2d> FrameGeometryConvexSteered::outlinePoints() const {
  // The line ends r * e(theta) + d * e(theta + beta) keep one length and one
  // angle offset gamma to theta, so the bottom edge is an arc around the apex.
  double const alpha = openingRadians();
  double const beta = m_steeringAngle * M_PI / 180.0;
  // With beta = 0 this is (0, r + d) and gamma = 0, so the bottom arc becomes the convex frame's
  // long arc.
  Eigen::Vector2d const end = m_shortRadius * direction(0.0) + m_depth * direction(beta);
  double const gamma = std::atan2(end.x(), end.y());
  std::vector<Eigen::Vector2d> points;
  addArc(points, apex(), m_shortRadius, -alpha, alpha);
  addArc(points, apex(), end.norm(), gamma - alpha, gamma + alpha);
  return points;
}

}  // namespace Valdoran::US
