/*
 * Implements the linear frame's mapping between normalised (u, v) and frame coordinates,
 * converting the steering angle from degrees on each call, along with its editable shape values
 * and its outline.
 */
#include "FrameGeometryLinear.h"

#include <cmath>

namespace Valdoran::US {

FrameGeometryLinear::FrameGeometryLinear(CoordinateSystem coordinateSystem) : FrameGeometry(coordinateSystem) {}

std::unique_ptr<FrameGeometry> FrameGeometryLinear::clone() const { return std::make_unique<FrameGeometryLinear>(*this); }

// Example: width 40, depth 60, steering 0 maps (0.75, 0.5) to (10, 30), and toNormalised maps it
// back.
Eigen::Vector2d FrameGeometryLinear::toFrame(Eigen::Vector2d const& n) const {
  double const tanPhi = std::tan(m_steeringAngle * M_PI / 180.0);
  return {(n.x() - 0.5) * m_width + n.y() * m_depth * tanPhi, n.y() * m_depth};
}

Eigen::Vector2d FrameGeometryLinear::toNormalised(Eigen::Vector2d const& p) const {
  double const tanPhi = std::tan(m_steeringAngle * M_PI / 180.0);
  return {(p.x() - p.y() * tanPhi) / m_width + 0.5, p.y() / m_depth};
}

std::vector<FrameGeometry::ShapeValue> FrameGeometryLinear::shapeValues() {
  return {{"width", &m_width, ShapeValue::Lateral},
          {"depth", &m_depth, ShapeValue::Axial},
          {"steeringAngle", &m_steeringAngle, ShapeValue::Angle}};
}

// The edges are straight, so the four corners hold the outline's extremes.
std::vector<Eigen::Vector2d> FrameGeometryLinear::outlinePoints() const {
  return {toFrame({0.0, 0.0}), toFrame({1.0, 0.0}), toFrame({0.0, 1.0}), toFrame({1.0, 1.0})};
}

}  // namespace Valdoran::US
