#pragma once

#include <cstdint>

namespace Valdoran::ImageMath {

/// Sampling filter of an image leaf on the GPU, as the OpenGL enumerant.
enum class MagFilter : std::int32_t {
  Nearest = 0x2600,  // GL_NEAREST
  Linear = 0x2601,   // GL_LINEAR
};

}  // namespace Valdoran::ImageMath
