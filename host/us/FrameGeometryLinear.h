#pragma once

#include "FrameGeometry.h"

namespace Valdoran::US {

/// A linear frame: parallel lines, possibly steered, from a straight top
/// edge centred on the origin.
///
/// With width w, depth d and steering angle phi (radians; the lines point
/// along (sin phi, cos phi)):
///
///   toFrame(u, v):     x = (u - 0.5) * w + v * d * tan(phi)
///                      y = v * d
///   toNormalised(x, y): v = y / d
///                      u = (x - y * tan(phi)) / w + 0.5
///
/// The depth is the vertical extent of the frame; a steered line is
/// d / cos(phi) long.
class FrameGeometryLinear : public FrameGeometry {
 public:
  explicit FrameGeometryLinear(CoordinateSystem coordinateSystem = CoordinateSystem::Image);

  std::unique_ptr<FrameGeometry> clone() const override;
  std::string type() const override { return "linear"; }

  double width() const { return m_width; }
  void setWidth(double width) { m_width = width; }
  /// Steering angle in degrees.
  double steeringAngle() const { return m_steeringAngle; }
  void setSteeringAngle(double degrees) { m_steeringAngle = degrees; }

  double depth() const override { return m_depth; }
  void setDepth(double depth) override { m_depth = depth; }
  Eigen::Vector2d apex() const override { return Eigen::Vector2d::Zero(); }

  Eigen::Vector2d toFrame(Eigen::Vector2d const& normalised) const override;
  Eigen::Vector2d toNormalised(Eigen::Vector2d const& frame) const override;

 protected:
  std::vector<ShapeValue> shapeValues() override;
  std::vector<Eigen::Vector2d> outlinePoints() const override;

 private:
  double m_width = 0.0;
  double m_depth = 0.0;
  double m_steeringAngle = 0.0;
};

}  // namespace Valdoran::US
