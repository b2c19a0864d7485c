#pragma once

#include <cstdint>

namespace Valdoran::ImageMath {

/// Distribution of a noise leaf's values (a, b: its two parameters).
enum class NoiseType : std::int32_t {
  Gaussian = 0,  ///< mean a, standard deviation b
  Uniform = 1,   ///< between a and b
  Poisson = 2,   ///< mean count a, spread scaled by b; never below 0
};

}  // namespace Valdoran::ImageMath
