#pragma once

#include <cstdint>

namespace Valdoran::ImageMath {

/// What a coordinate-read image leaf yields outside its image, as the OpenGL
/// enumerant. `ClampToBorder` gives the leaf's border colour; every other
/// value clamps to the nearest edge pixel.
enum class Wrap : std::int32_t {
  Repeat = 0x2901,         // GL_REPEAT
  ClampToBorder = 0x812D,  // GL_CLAMP_TO_BORDER
  ClampToEdge = 0x812F,    // GL_CLAMP_TO_EDGE
};

}  // namespace Valdoran::ImageMath
