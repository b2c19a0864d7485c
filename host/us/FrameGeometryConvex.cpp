/*
 * Implements the convex mapping with the fan helpers. `toFrame` places a point at radius r + v * d
 * along its line angle, and `toNormalised` inverts this from the vector to the apex. The outline
 * is the short arc and the long arc, both spanning the opening.
 */
#include "FrameGeometryConvex.h"

#include <cmath>

namespace Valdoran::US {

FrameGeometryConvex::FrameGeometryConvex(CoordinateSystem coordinateSystem) : FrameGeometryFan(coordinateSystem) {}

std::unique_ptr<FrameGeometry> FrameGeometryConvex::clone() const { return std::make_unique<FrameGeometryConvex>(*this); }

Eigen::Vector2d FrameGeometryConvex::toFrame(Eigen::Vector2d const& n) const {
  return polar(m_shortRadius + n.y() * m_depth, lineAngle(n.x()));
}

Eigen::Vector2d FrameGeometryConvex::toNormalised(Eigen::Vector2d const& p) const {
  Eigen::Vector2d const q = p - apex();
  // Example: with r = 40 and d = 100, the point (0, 60) gives q = (0, 100), theta 0 so u = 0.5,
  // and v = (100 - 40) / 100 = 0.6.
  return {lateralOf(std::atan2(q.x(), q.y())), (q.norm() - m_shortRadius) / m_depth};
}

std::vector<FrameGeometry::ShapeValue> FrameGeometryConvex::shapeValues() {
  return {{"shortRadius", &m_shortRadius, ShapeValue::Axial},
          {"openingAngle", &m_openingAngle, ShapeValue::Angle},
          {"depth", &m_depth, ShapeValue::Axial}};
}

std::vector<Eigen::Vector2d> FrameGeometryConvex::outlinePoints() const {
  std::vector<Eigen::Vector2d> points;
  double const alpha = openingRadians();
  addArc(points, apex(), m_shortRadius, -alpha, alpha);
  addArc(points, apex(), longRadius(), -alpha, alpha);
  return points;
}

}  // namespace Valdoran::US
