#include "IntensityMask.h"

#include <cmath>

namespace Valdoran {

std::uint8_t IntensityMask::maskValue(int, int, int, float const* values) const {
  float v = values[0];
  bool invalid = std::isnan(m_value) ? std::isnan(v) : v == m_value;
  return invalid ? 0 : 255;
}

}  // namespace Valdoran
