/*
 * Fits a natural cubic spline through the points with consecutive repeats removed, puts knots at
 * cumulative chord length, and solves the second derivatives once in the constructor. Position and
 * tangent on a segment come from the knots, points and second derivatives of its two ends. Arc
 * length integrates the tangent's norm with adaptive Simpson. Even sampling sums the per-segment
 * lengths, picks the segment of each target length and inverts the arc length inside it. The
 * private methods expect a segment index from 0 to the point count minus two.
 */
#include "Spline.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace Valdoran {
namespace {

/// Adaptive Simpson integration of f over [a, b] to within `tolerance`.
double integrate(std::function<double(double)> const& f, double a, double b, double tolerance) {
  // Recursive Simpson step: splits [a0, b0] at m and compares the two half estimates with the
  // whole one. It accepts the Richardson-corrected sum when they agree within 15 times the
  // tolerance or the depth runs out; otherwise each half recurses with half the tolerance.
  std::function<double(double, double, double, double, double, double, double, int)> step =
      [&](double a0, double b0, double fa, double fm, double fb, double whole, double tol, int depth) {
        double const m = 0.5 * (a0 + b0);
        double const lm = 0.5 * (a0 + m);
        double const rm = 0.5 * (m + b0);
        double const flm = f(lm);
        double const frm = f(rm);
        double const left = (m - a0) / 6.0 * (fa + 4.0 * flm + fm);
        double const right = (b0 - m) / 6.0 * (fm + 4.0 * frm + fb);
        double const delta = left + right - whole;
        if (depth <= 0 || std::fabs(delta) <= 15.0 * tol) return left + right + delta / 15.0;
        return step(a0, m, fa, flm, fm, left, 0.5 * tol, depth - 1) + step(m, b0, fm, frm, fb, right, 0.5 * tol, depth - 1);
      };
  // Written so that an empty, reversed or NaN interval gives 0.
  if (!(b > a)) return 0.0;
  double const fa = f(a);
  double const fb = f(b);
  double const fm = f(0.5 * (a + b));
  double const whole = (b - a) / 6.0 * (fa + 4.0 * fm + fb);
  return step(a, b, fa, fm, fb, whole, std::max(tolerance, 1e-15), 40);
}

}  // namespace

Spline::Spline(std::vector<Eigen::Vector3d> points) {
  for (auto& p : points) {
    // Only consecutive exact repeats are dropped (A, A, B keeps A once), so each chord used as a
    // knot step is nonzero.
    if (m_points.empty() || p != m_points.back()) m_points.push_back(std::move(p));
  }
  std::size_t const n = m_points.size();
  m_knots.assign(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) m_knots[i] = m_knots[i - 1] + (m_points[i] - m_points[i - 1]).norm();

  // Natural end conditions: zero second derivative at both ends. The inner
  // second derivatives solve a tridiagonal system (Thomas algorithm).
  m_second.assign(n, Eigen::Vector3d::Zero());
  // With fewer than three points there is no inner point, and the zero second derivatives make
  // each segment straight.
  if (n < 3) return;
  std::vector<double> diag(n, 0.0), upper(n, 0.0);
  std::vector<Eigen::Vector3d> rhs(n, Eigen::Vector3d::Zero());
  for (std::size_t i = 1; i + 1 < n; ++i) {
    double const h0 = m_knots[i] - m_knots[i - 1];
    double const h1 = m_knots[i + 1] - m_knots[i];
    double const lower = h0;
    diag[i] = 2.0 * (h0 + h1);
    upper[i] = h1;
    rhs[i] = 6.0 * ((m_points[i + 1] - m_points[i]) / h1 - (m_points[i] - m_points[i - 1]) / h0);
    // Forward elimination: row 1 starts the sweep, and each later row subtracts the previous row
    // scaled by its lower coefficient h0.
    if (i > 1) {
      double const factor = lower / diag[i - 1];
      diag[i] -= factor * upper[i - 1];
      rhs[i] -= factor * rhs[i - 1];
    }
  }
  // Back substitution from the last inner point; m_second[n - 1] stays zero as the natural end
  // condition.
  for (std::size_t i = n - 2; i >= 1; --i) {
    m_second[i] = (rhs[i] - upper[i] * m_second[i + 1]) / diag[i];
  }
}

Eigen::Vector3d Spline::evaluate(int segment, double t) const {
  double const h = m_knots[segment + 1] - m_knots[segment];
  // a and b are the linear weights of the segment's ends. At t equal to the first knot, a = 1 and
  // b = 0 and both cubic terms vanish, so the curve passes through the point.
  double const a = (m_knots[segment + 1] - t) / h;
  double const b = (t - m_knots[segment]) / h;
  return a * m_points[segment] + b * m_points[segment + 1] +
         ((a * a * a - a) * m_second[segment] + (b * b * b - b) * m_second[segment + 1]) * (h * h / 6.0);
}

Eigen::Vector3d Spline::derivative(int segment, double t) const {
  double const h = m_knots[segment + 1] - m_knots[segment];
  double const a = (m_knots[segment + 1] - t) / h;
  double const b = (t - m_knots[segment]) / h;
  return (m_points[segment + 1] - m_points[segment]) / h - (3.0 * a * a - 1.0) / 6.0 * h * m_second[segment] +
         (3.0 * b * b - 1.0) / 6.0 * h * m_second[segment + 1];
}

double Spline::arcLength(int segment, double from, double to, double tolerance) const {
  return integrate([&](double t) { return derivative(segment, t).norm(); }, from, to, tolerance);
}

double Spline::length(double tolerance) const {
  double total = 0.0;
  for (int s = 0; s + 1 < static_cast<int>(m_points.size()); ++s) {
    total += arcLength(s, m_knots[s], m_knots[s + 1], tolerance);
  }
  return total;
}

double Spline::parameterAtArcLength(int segment, double target, double tolerance) const {
  // Newton steps on the arc length, kept inside a shrinking bracket.
  double lo = m_knots[segment];
  double hi = m_knots[segment + 1];
  double t = lo + (hi - lo) * 0.5;
  for (int iteration = 0; iteration < 100; ++iteration) {
    // Newton's method on arcLength(t) - target, whose derivative is the speed; the integral runs
    // ten times tighter than the stopping tolerance.
    double const error = arcLength(segment, m_knots[segment], t, tolerance * 0.1) - target;
    if (std::fabs(error) <= tolerance) break;
    // A positive error means t overshoots, so t becomes the upper end of the bracket.
    if (error > 0.0) hi = t;
    else lo = t;
    double const speed = derivative(segment, t).norm();
    double next = speed > 0.0 ? t - error / speed : 0.5 * (lo + hi);
    // A Newton step that leaves the bracket falls back to bisection.
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (hi - lo <= 1e-15 * std::max(1.0, std::fabs(hi))) break;
    t = next;
  }
  return t;
}

void Spline::getUniformSamples(int count, std::vector<Eigen::Vector3d>& samples, double tolerance) const {
  samples.clear();
  if (count < 1 || m_points.empty()) return;
  samples.reserve(static_cast<std::size_t>(count));
  if (m_points.size() == 1 || count == 1) {
    samples.assign(static_cast<std::size_t>(count), m_points.front());
    return;
  }
  int const segments = static_cast<int>(m_points.size()) - 1;
  std::vector<double> cumulative(static_cast<std::size_t>(segments) + 1, 0.0);
  for (int s = 0; s < segments; ++s) {
    cumulative[s + 1] = cumulative[s] + arcLength(s, m_knots[s], m_knots[s + 1], tolerance * 0.1);
  }
  double const total = cumulative.back();
  samples.push_back(m_points.front());
  for (int k = 1; k + 1 < count; ++k) {
    double const target = total * k / (count - 1);
    // upper_bound finds the first cumulative length above the target, so the segment before it
    // starts at or below it; the clamp covers a target equal to the total. With count 5 the
    // targets are 1/4, 2/4 and 3/4 of the total.
    int segment = static_cast<int>(std::upper_bound(cumulative.begin(), cumulative.end(), target) - cumulative.begin()) - 1;
    segment = std::clamp(segment, 0, segments - 1);
    double const t = parameterAtArcLength(segment, target - cumulative[segment], tolerance);
    samples.push_back(evaluate(segment, t));
  }
  // The ends are the exact first and last points, not evaluated ones.
  samples.push_back(m_points.back());
}

}  // namespace Valdoran
