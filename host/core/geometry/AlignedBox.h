#pragma once

#include <Eigen/Core>

namespace Valdoran::Geometry {

/// An axis-aligned box in three dimensions (2-D users leave z at 0). A
/// default-constructed box is empty: it contains nothing and has a zero
/// extent; users that take a box as a region read an empty one as "all".
class AlignedBox {
 public:
  AlignedBox();
  AlignedBox(Eigen::Vector3d const& min, Eigen::Vector3d const& max);

  bool isEmpty() const;
  Eigen::Vector3d const& min() const { return m_min; }
  Eigen::Vector3d const& max() const { return m_max; }

  /// max - min per axis; zero for an empty box.
  Eigen::Vector3d extent() const;
  /// Midpoint of min and max; zero for an empty box.
  Eigen::Vector3d center() const;
  double width() const { return extent().x(); }
  double height() const { return extent().y(); }

  /// Grows the box so that it contains `point`.
  void extend(Eigen::Vector3d const& point);
  void extend(Eigen::Vector2d const& point) { extend(Eigen::Vector3d(point.x(), point.y(), 0.0)); }
  /// True when `point` lies inside the box or on its faces.
  bool contains(Eigen::Vector3d const& point) const;

  bool operator==(AlignedBox const& other) const;
  bool operator!=(AlignedBox const& other) const { return !(*this == other); }

 private:
  Eigen::Vector3d m_min;
  Eigen::Vector3d m_max;
};

}  // namespace Valdoran::Geometry
