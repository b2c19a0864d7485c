#pragma once

#include "FrameGeometryFan.h"

namespace Valdoran::US {

/// A convex frame whose lines are steered: each line starts on the arc of
/// the short radius r around the apex a = (0, -r) and leaves it at the
/// steering angle beta from the arc's normal, running the depth d along its
/// own direction.
///
///   toFrame(u, v):      theta = (2u - 1) * alpha
///                       (x, y) = a + r * (sin theta, cos theta)
///                                  + v * d * (sin(theta + beta), cos(theta + beta))
///   toNormalised(x, y): q = (x, y) - a,  psi = atan2(q.x, q.y)
///                       theta = psi - beta + asin(r * sin(beta) / |q|)
///                       v = (q . (sin(theta + beta), cos(theta + beta)) - r * cos(beta)) / d
///                       u = (theta / alpha + 1) / 2
///
/// Without steering it is the convex frame of the same radius, angle and depth.
class FrameGeometryConvexSteered : public FrameGeometryFan {
 public:
  explicit FrameGeometryConvexSteered(CoordinateSystem coordinateSystem = CoordinateSystem::Image);

  std::unique_ptr<FrameGeometry> clone() const override;
  std::string type() const override { return "convexSteered"; }

  /// Steering angle in degrees.
  double steeringAngle() const { return m_steeringAngle; }
  void setSteeringAngle(double degrees) { m_steeringAngle = degrees; }

  /// Length of each line.
  double depth() const override { return m_depth; }
  void setDepth(double depth) override { m_depth = depth; }

  Eigen::Vector2d toFrame(Eigen::Vector2d const& normalised) const override;
  Eigen::Vector2d toNormalised(Eigen::Vector2d const& frame) const override;

 protected:
  std::vector<ShapeValue> shapeValues() override;
  std::vector<Eigen::Vector2d> outlinePoints() const override;

 private:
  double m_depth = 0.0;
  double m_steeringAngle = 0.0;
};

}  // namespace Valdoran::US
