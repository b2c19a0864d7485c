#pragma once

#include <cstdint>

namespace Valdoran::ImageMath::internal {

/// The RXS-M-XS integer hash of the PCG family in unsigned 32-bit wrapping
/// arithmetic, over the state t = n * 747796405 + increment.
constexpr std::uint32_t pcgHash(std::uint32_t n, std::uint32_t increment = 2891336453u) {
  std::uint32_t const t = n * 747796405u + increment;
  std::uint32_t const m = ((t >> ((t >> 28u) + 4u)) ^ t) * 277803737u;
  return m ^ (m >> 22u);
}

}  // namespace Valdoran::ImageMath::internal
