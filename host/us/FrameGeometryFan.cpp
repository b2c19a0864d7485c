/*
 * Gathers the helpers of the fan kinds. Line angles run linearly from -alpha at u = 0 to +alpha at
 * u = 1, `lateralOf` inverts `lineAngle`, and `polar` places a point at a radius and angle around
 * the apex. `addArc` collects the points whose bounding box is an arc's: both ends plus every
 * multiple of 90 degrees within the arc.
 */
#include "FrameGeometryFan.h"

#include <algorithm>
#include <cmath>

namespace Valdoran::US {

double FrameGeometryFan::openingRadians() const { return m_openingAngle * M_PI / 180.0; }

double FrameGeometryFan::lineAngle(double u) const { return (2.0 * u - 1.0) * openingRadians(); }

double FrameGeometryFan::lateralOf(double theta) const { return 0.5 * (theta / openingRadians() + 1.0); }

Eigen::Vector2d FrameGeometryFan::polar(double radius, double theta) const {
  return apex() + radius * Eigen::Vector2d(std::sin(theta), std::cos(theta));
}

void FrameGeometryFan::addArc(std::vector<Eigen::Vector2d>& points, Eigen::Vector2d const& centre, double radius,
                              double from, double to) {
  auto at = [&](double theta) { return Eigen::Vector2d(centre + radius * Eigen::Vector2d(std::sin(theta), std::cos(theta))); };
  points.push_back(at(from));
  points.push_back(at(to));
  double const lo = std::min(from, to);
  double const hi = std::max(from, to);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return;
  // Extremes along x or y lie at multiples of 90 degrees.
  if (hi - lo >= 2.0 * M_PI) {
    for (int k = 0; k < 4; ++k) points.push_back(at(k * 0.5 * M_PI));
    return;
  }
  // Example: an arc from -30 to 30 degrees gives k = 0 only and adds the point at angle 0, the
  // arc's largest y.
  for (int k = static_cast<int>(std::ceil(lo / (0.5 * M_PI))); k * 0.5 * M_PI <= hi; ++k) points.push_back(at(k * 0.5 * M_PI));
}

}  // namespace Valdoran::US
