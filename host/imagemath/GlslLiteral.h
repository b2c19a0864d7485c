#pragma once

#include <string>

namespace Valdoran::ImageMath::internal {

/// A GLSL float literal that reads back as exactly `value` ("0.5", "1.0",
/// "-2.5e-07"); NaN and infinities are written as expressions that yield them.
std::string glslFloat(float value);

}  // namespace Valdoran::ImageMath::internal
