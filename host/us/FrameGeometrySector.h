#pragma once

#include "FrameGeometryFan.h"

namespace Valdoran::US {

/// A sector frame: lines fanning out from the apex a = (0, -r), between the
/// arc of the short radius r and a bottom edge at the long radius R. The
/// bottom curvature c blends the bottom edge between the arc of radius R
/// (c = 1) and the straight line y = R - r (c = 0):
///
///   end(theta) = c * R + (1 - c) * R / cos(theta)
///   toFrame(u, v):      theta = (2u - 1) * alpha,  rho = r + v * (end(theta) - r)
///                       (x, y) = a + rho * (sin theta, cos theta)
///   toNormalised(x, y): q = (x, y) - a,  theta = atan2(q.x, q.y)
///                       u = (theta / alpha + 1) / 2,  v = (|q| - r) / (end(theta) - r)
///
/// The depth is R - r; setting it moves the long radius.
class FrameGeometrySector : public FrameGeometryFan {
 public:
  explicit FrameGeometrySector(CoordinateSystem coordinateSystem = CoordinateSystem::Image);

  std::unique_ptr<FrameGeometry> clone() const override;
  std::string type() const override { return "sector"; }

  double longRadius() const { return m_longRadius; }
  void setLongRadius(double radius) { m_longRadius = radius; }
  double bottomCurvature() const { return m_bottomCurvature; }
  void setBottomCurvature(double curvature) { m_bottomCurvature = curvature; }

  double depth() const override { return m_longRadius - m_shortRadius; }
  void setDepth(double depth) override { m_longRadius = m_shortRadius + depth; }

  Eigen::Vector2d toFrame(Eigen::Vector2d const& normalised) const override;
  Eigen::Vector2d toNormalised(Eigen::Vector2d const& frame) const override;

 protected:
  std::vector<ShapeValue> shapeValues() override;
  std::vector<Eigen::Vector2d> outlinePoints() const override;

 private:
  double endRadius(double theta) const;

  double m_longRadius = 0.0;
  double m_bottomCurvature = 1.0;
};

}  // namespace Valdoran::US
