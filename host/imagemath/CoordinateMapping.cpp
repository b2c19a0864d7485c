/*
 * Checks that an axis order is a permutation, then stores both the order and its inverse, which
 * the coordinate reads rely on.
 */
#include "CoordinateMapping.h"

#include <sstream>
#include <stdexcept>

namespace Valdoran::ImageMath::internal {

void CoordinateMapping::setAxisOrder(Eigen::Vector3i const& order) {
  bool seen[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    // An out-of-range or repeated entry throws: (0, 0, 2) fails at i = 1, and the members stay
    // unchanged.
    if (order[i] < 0 || order[i] > 2 || seen[order[i]]) {
      std::ostringstream message;
      message << "Axis order (" << order[0] << ", " << order[1] << ", " << order[2]
              << ") is not a permutation of (0, 1, 2)";
      throw std::invalid_argument(message.str());
    }
    seen[order[i]] = true;
  }
  axisOrder = order;
  // For example, order (2, 0, 1) gives the inverse (1, 2, 0).
  for (int i = 0; i < 3; ++i) inverseAxisOrder[order[i]] = i;
}

}  // namespace Valdoran::ImageMath::internal
