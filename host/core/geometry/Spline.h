#pragma once

#include <Eigen/Core>

#include <vector>

namespace Valdoran {

/// A smooth curve through a list of points in space: a natural cubic spline
/// per coordinate over the chord-length parameter (the parameter grows by the
/// straight distance between neighbouring points). Points on a straight line
/// at any spacing give exactly that line; consecutive repeated points count
/// once.
class Spline {
 public:
  Spline() = default;
  explicit Spline(std::vector<Eigen::Vector3d> points);

  /// The points the curve passes through (repeats removed), in order.
  std::vector<Eigen::Vector3d> const& points() const { return m_points; }

  /// Length of the curve along its arc; `tolerance` bounds the error of the
  /// numerical integration.
  double length(double tolerance = 1e-10) const;

  /// Replaces `samples` by `count` points spread evenly along the arc: the
  /// first and the last point of the curve and `count` - 2 points between
  /// them at equal arc-length steps, placed to within `tolerance` of their
  /// arc length. One sample is the first point; a count below 1 or a curve
  /// without points gives no sample; a curve of one point repeats that point.
  void getUniformSamples(int count, std::vector<Eigen::Vector3d>& samples, double tolerance) const;

 private:
  Eigen::Vector3d evaluate(int segment, double t) const;
  Eigen::Vector3d derivative(int segment, double t) const;
  double arcLength(int segment, double from, double to, double tolerance) const;
  /// Parameter within `segment` at which the arc from the segment's start has
  /// length `target`.
  double parameterAtArcLength(int segment, double target, double tolerance) const;

  std::vector<Eigen::Vector3d> m_points;
  std::vector<double> m_knots;           // chord-length parameter of each point
  std::vector<Eigen::Vector3d> m_second;  // second derivatives at the points
};

}  // namespace Valdoran
