#include "DivergingRegion.h"

#include <cmath>
#include <vector>

namespace Valdoran::US {
namespace {

/// Far vertices up to this distance (mm) keep the inclusion test within its
/// boundary tolerance; rays that reach the depth only farther out run so
/// nearly along the array that the frame cuts them.
constexpr double FarthestVertex = 1e6;

/// The part of the convex polygon where normal . (p - point) >= 0.
std::vector<Eigen::Vector2d> keepSide(std::vector<Eigen::Vector2d> const& polygon, Eigen::Vector2d const& point,
                                      Eigen::Vector2d const& normal) {
  std::vector<Eigen::Vector2d> kept;
  std::size_t const n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Vector2d const& p = polygon[i];
    Eigen::Vector2d const& q = polygon[(i + 1) % n];
    double const sp = normal.dot(p - point);
    double const sq = normal.dot(q - point);
    if (sp >= 0.0) kept.push_back(p);
    if ((sp >= 0.0) != (sq >= 0.0)) kept.push_back(p + sp / (sp - sq) * (q - p));
  }
  return kept;
}

/// The corners of `frame` on the side of the line through `point` that
/// `front` points to, with the points where the line cuts its edges.
std::vector<Eigen::Vector2d> frontOf(Eigen::Vector2d const& point, Eigen::Vector2d const& front,
                                     Eigen::AlignedBox2d const& frame) {
  std::vector<Eigen::Vector2d> const box = {frame.corner(Eigen::AlignedBox2d::BottomLeft),
                                            frame.corner(Eigen::AlignedBox2d::BottomRight),
                                            frame.corner(Eigen::AlignedBox2d::TopRight),
                                            frame.corner(Eigen::AlignedBox2d::TopLeft)};
  return keepSide(box, point, front);
}

bool withinReach(Eigen::Vector2d const& p) { return p.allFinite() && p.cwiseAbs().maxCoeff() <= FarthestVertex; }

}  // namespace

Geometry::Polygon2D divergingRegion(Eigen::Vector2d const& a, Eigen::Vector2d const& b, Eigen::Vector2d const& source,
                                    Eigen::Vector2d const& outward, double height, Eigen::AlignedBox2d const& frame) {
  // Eigen leaves a vector without length as it is.
  Eigen::Vector2d const uA = (a - source).normalized();
  Eigen::Vector2d const uB = (b - source).normalized();
  Eigen::Vector2d const chord = b - a;
  // A single element sends its wave into the whole half-plane in front of
  // it, wherever the source: its two rays would be one, and the wedge
  // between them a line without area.
  bool const wedge = chord.squaredNorm() > 0.0;
  Eigen::Vector2d front = wedge ? Eigen::Vector2d(-chord.y(), chord.x()) : outward;
  if (front.dot(outward) < 0.0) front = -front;
  bool const behind = wedge && front.dot(a - source) > 0.0;

  if (behind && uA.y() > 0.0 && uB.y() > 0.0) {
    Eigen::Vector2d const farA = a + height / uA.y() * uA;
    Eigen::Vector2d const farB = b + height / uB.y() * uB;
    if (withinReach(farA) && withinReach(farB)) return Geometry::Polygon2D({a, farA, farB, b});
  }

  // The elements lie inside the frame's box, so the half-plane through a
  // keeps an area of it, and so does the wedge beyond the aperture.
  std::vector<Eigen::Vector2d> region = frontOf(a, front, frame);
  double const turn = uA.x() * uB.y() - uA.y() * uB.x();
  if (behind && turn != 0.0) {
    // Inside the wedge: on uB's side of the ray through a, on uA's side of
    // the ray through b.
    double const side = turn > 0.0 ? 1.0 : -1.0;
    auto inside = keepSide(region, source, side * Eigen::Vector2d(-uA.y(), uA.x()));
    inside = keepSide(inside, source, side * Eigen::Vector2d(uB.y(), -uB.x()));
    // A wedge thinner than rounding keeps the half-plane: a region of fewer
    // than three vertices would be read as a scan line.
    if (inside.size() >= 3) region = std::move(inside);
  }
  return Geometry::Polygon2D(std::move(region));
}

Geometry::Polygon2D elementWaveRegion(Eigen::Vector2d const& element, Eigen::Vector2d const& outward,
                                      Eigen::AlignedBox2d const& frame) {
  return Geometry::Polygon2D(frontOf(element, outward, frame));
}

}  // namespace Valdoran::US
