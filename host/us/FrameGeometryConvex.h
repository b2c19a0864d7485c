#pragma once

#include "FrameGeometryFan.h"

namespace Valdoran::US {

/// A convex frame: lines perpendicular to an arc of the short radius r around
/// the apex (0, -r), reaching the depth d below the arc.
///
///   toFrame(u, v):      theta = (2u - 1) * alpha,  rho = r + v * d
///                       (x, y) = (0, -r) + rho * (sin theta, cos theta)
///   toNormalised(x, y): q = (x, y + r),  theta = atan2(q.x, q.y)
///                       u = (theta / alpha + 1) / 2,  v = (|q| - r) / d
class FrameGeometryConvex : public FrameGeometryFan {
 public:
  explicit FrameGeometryConvex(CoordinateSystem coordinateSystem = CoordinateSystem::Image);

  std::unique_ptr<FrameGeometry> clone() const override;
  std::string type() const override { return "convex"; }

  /// Radial depth below the top arc.
  double depth() const override { return m_depth; }
  void setDepth(double depth) override { m_depth = depth; }
  double longRadius() const { return m_shortRadius + m_depth; }

  Eigen::Vector2d toFrame(Eigen::Vector2d const& normalised) const override;
  Eigen::Vector2d toNormalised(Eigen::Vector2d const& frame) const override;

 protected:
  std::vector<ShapeValue> shapeValues() override;
  std::vector<Eigen::Vector2d> outlinePoints() const override;

 private:
  double m_depth = 0.0;
};

}  // namespace Valdoran::US
