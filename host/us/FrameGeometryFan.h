#pragma once

#include "FrameGeometry.h"

namespace Valdoran::US {

/// Common part of the frames whose lines fan out from a centre of curvature,
/// the apex, which lies at (0, -r) for the short radius r, so that the top
/// arc passes through the origin. The lines span the angles -alpha .. alpha
/// around +y, alpha being the opening angle (half of the angle between the
/// outermost lines); line u (normalised) has the angle
///
///   theta(u) = (2u - 1) * alpha.
class FrameGeometryFan : public FrameGeometry {
 public:
  double shortRadius() const { return m_shortRadius; }
  void setShortRadius(double radius) { m_shortRadius = radius; }
  /// Half of the angle between the outermost lines, in degrees.
  double openingAngle() const { return m_openingAngle; }
  void setOpeningAngle(double degrees) { m_openingAngle = degrees; }

  Eigen::Vector2d apex() const override { return {0.0, -m_shortRadius}; }

 protected:
  using FrameGeometry::FrameGeometry;

  double openingRadians() const;
  /// Angle of line u, in radians.
  double lineAngle(double u) const;
  /// Normalised lateral coordinate of the line angle theta (radians).
  double lateralOf(double theta) const;
  /// The point at distance `radius` from the apex along the angle theta.
  Eigen::Vector2d polar(double radius, double theta) const;
  /// The end points of the arc of `radius` around the apex from `from` to `to`
  /// (radians) and the points where the arc reaches furthest along x or y.
  static void addArc(std::vector<Eigen::Vector2d>& points, Eigen::Vector2d const& centre, double radius, double from,
                     double to);

  double m_shortRadius = 0.0;
  double m_openingAngle = 0.0;
};

}  // namespace Valdoran::US
