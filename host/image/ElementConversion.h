#pragma once

#include "MemImage.h"
#include "PixelType.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace Valdoran::Utils {

/// Stores a single-precision result as an element of type T, the way the
/// host's filters store theirs on the CPU and in OpenGL alike: floating-point
/// elements take the value; integer elements take it rounded half away from
/// zero (0.5 with the value's sign is added, then the sum truncated),
/// limited to T's range, a NaN giving T's lowest value. Defined for every
/// value.
template <typename T>
T storeFromFloat(float value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    constexpr double low = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(value)) return std::numeric_limits<T>::lowest();
    float const rounded = std::trunc(value + std::copysign(0.5f, value));
    double const limited = std::fmin(std::fmax(static_cast<double>(rounded), low), high);
    return static_cast<T>(limited);
  }
}

/// Every element of `image` as a float (32-bit integers rounded to the
/// nearest float).
std::vector<float> toFloatElements(MemImage const& image);

/// Stores `values` (one per element, in memory order) into `image` by the
/// rule of `storeFromFloat`. Throws std::invalid_argument when the counts
/// differ.
void storeFloatElements(std::vector<float> const& values, MemImage& image);

}  // namespace Valdoran::Utils
