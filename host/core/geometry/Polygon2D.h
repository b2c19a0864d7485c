#pragma once

#include <Eigen/Core>

#include <vector>

namespace Valdoran::Geometry {

/// A closed polygon in the plane, given by its vertices in order (the last
/// vertex connects back to the first). Polygons of fewer than three vertices
/// are degenerate: two vertices form a segment, one a point, none nothing.
class Polygon2D {
 public:
  /// Distance (in the units of the vertices) within which a point counts as
  /// lying on an edge, and within which two vertices count as the same.
  static constexpr double Tolerance = 1e-9;

  Polygon2D() = default;
  explicit Polygon2D(std::vector<Eigen::Vector2d> points);

  std::vector<Eigen::Vector2d> const& points() const { return m_points; }
  int size() const { return static_cast<int>(m_points.size()); }

  /// True when `point` lies inside the polygon or on its boundary (within
  /// `Tolerance`). The inside is decided by the even-odd rule, so
  /// self-intersecting outlines work as well. A degenerate polygon includes
  /// exactly the points of its segment or vertex; an empty one nothing. Any
  /// NaN coordinate gives false.
  bool includesPoint(Eigen::Vector2d const& point) const;

  /// True when both polygons have the same number of vertices and each vertex
  /// equals the vertex at the same position of `other` within `Tolerance` per
  /// coordinate. The vertex order matters (a segment has a direction); NaN
  /// vertices are never equivalent.
  bool isEquivalent(Polygon2D const& other) const;

 private:
  std::vector<Eigen::Vector2d> m_points;
};

}  // namespace Valdoran::Geometry
