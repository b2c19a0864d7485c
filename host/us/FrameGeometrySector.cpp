/*
 * Implements the sector frame's mapping from the shared fan helpers and an end radius blended per
 * line, with its editable shape values and an outline that holds the frame's extremes.
 */
#include "FrameGeometrySector.h"

#include <cmath>

namespace Valdoran::US {

FrameGeometrySector::FrameGeometrySector(CoordinateSystem coordinateSystem) : FrameGeometryFan(coordinateSystem) {}

std::unique_ptr<FrameGeometry> FrameGeometrySector::clone() const { return std::make_unique<FrameGeometrySector>(*this); }

// Example: R = 100, c = 0. At theta 0 the end radius is 100, and at 60 degrees it is 200, whose
// point lies 200 cos 60 = 100 below the apex, on the straight bottom edge.
double FrameGeometrySector::endRadius(double theta) const {
  return m_bottomCurvature * m_longRadius + (1.0 - m_bottomCurvature) * m_longRadius / std::cos(theta);
}

Eigen::Vector2d FrameGeometrySector::toFrame(Eigen::Vector2d const& n) const {
  double const theta = lineAngle(n.x());
  return polar(m_shortRadius + n.y() * (endRadius(theta) - m_shortRadius), theta);
}

Eigen::Vector2d FrameGeometrySector::toNormalised(Eigen::Vector2d const& p) const {
  Eigen::Vector2d const q = p - apex();
  double const theta = std::atan2(q.x(), q.y());
  // Dividing by the end radius at the point's own angle puts v = 1 exactly on the bottom edge at
  // any theta.
  return {lateralOf(theta), (q.norm() - m_shortRadius) / (endRadius(theta) - m_shortRadius)};
}

std::vector<FrameGeometry::ShapeValue> FrameGeometrySector::shapeValues() {
  return {{"shortRadius", &m_shortRadius, ShapeValue::Axial},
          {"openingAngle", &m_openingAngle, ShapeValue::Angle},
          {"longRadius", &m_longRadius, ShapeValue::Axial},
          {"bottomCurvature", &m_bottomCurvature, ShapeValue::Plain}};
}

std::vector<Eigen::Vector2d> FrameGeometrySector::outlinePoints() const {
  double const alpha = openingRadians();
  std::vector<Eigen::Vector2d> points;
  addArc(points, apex(), m_shortRadius, -alpha, alpha);
  // Only a curvature of exactly 1 gives a pure arc, whose extremes addArc finds directly.
  if (m_bottomCurvature == 1.0) {
    addArc(points, apex(), m_longRadius, -alpha, alpha);
  } else {
    // A blended bottom edge has no closed-form extremes; sample it densely.
    constexpr int Samples = 1024;
    // 1025 points from u = 0 to u = 1, both end corners included.
    for (int i = 0; i <= Samples; ++i) points.push_back(toFrame({static_cast<double>(i) / Samples, 1.0}));
  }
  return points;
}

}  // namespace Valdoran::US
