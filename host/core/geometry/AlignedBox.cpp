/*
 * Keeps a box as its min and max corners. The default corners, +infinity and -infinity, make the
 * first `extend` collapse the box onto that point. The box is empty while any min coordinate
 * exceeds its max.
 */
#include "AlignedBox.h"

#include <limits>

namespace Valdoran::Geometry {

AlignedBox::AlignedBox()
    : m_min(Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity())),
      m_max(Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity())) {}

AlignedBox::AlignedBox(Eigen::Vector3d const& min, Eigen::Vector3d const& max) : m_min(min), m_max(max) {}

// A NaN coordinate fails the comparison, so such a box counts as empty.
bool AlignedBox::isEmpty() const { return !(m_min.array() <= m_max.array()).all(); }

Eigen::Vector3d AlignedBox::extent() const { return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(m_max - m_min); }

Eigen::Vector3d AlignedBox::center() const {
  return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.5 * (m_min + m_max));
}

void AlignedBox::extend(Eigen::Vector3d const& point) {
  m_min = m_min.cwiseMin(point);
  m_max = m_max.cwiseMax(point);
}

bool AlignedBox::contains(Eigen::Vector3d const& point) const {
  return (m_min.array() <= point.array()).all() && (point.array() <= m_max.array()).all();
}

bool AlignedBox::operator==(AlignedBox const& other) const {
  // Empty boxes can have different corners, so they are all equal to each other and unequal to any
  // non-empty box.
  if (isEmpty() || other.isEmpty()) return isEmpty() && other.isEmpty();
  return m_min == other.m_min && m_max == other.m_max;
}

}  // namespace Valdoran::Geometry
