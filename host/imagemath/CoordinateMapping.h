#pragma once

#include <Eigen/Core>

namespace Valdoran::ImageMath::internal {

/// How an image leaf that reads at the output coordinates maps an output
/// pixel (x, y, z) to a pixel of its image: q = (x, y, z) + offset; image
/// axis j is read at q[inverseAxisOrder[j]]. `size` is the extent the leaf
/// reports as its own.
struct CoordinateMapping {
  Eigen::Vector3i offset{0, 0, 0};
  Eigen::Vector3i size{0, 0, 0};
  /// Output axis i runs along image axis axisOrder[i].
  Eigen::Vector3i axisOrder{0, 1, 2};
  /// The inverse permutation: inverseAxisOrder[axisOrder[i]] = i.
  Eigen::Vector3i inverseAxisOrder{0, 1, 2};

  /// Sets `axisOrder` and its inverse. Throws std::invalid_argument when
  /// `order` is not a permutation of (0, 1, 2).
  void setAxisOrder(Eigen::Vector3i const& order);

  bool operator==(CoordinateMapping const& other) const {
    return offset == other.offset && size == other.size && axisOrder == other.axisOrder &&
           inverseAxisOrder == other.inverseAxisOrder;
  }
};

}  // namespace Valdoran::ImageMath::internal
