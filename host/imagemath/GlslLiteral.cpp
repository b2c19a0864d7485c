#include "GlslLiteral.h"

#include <cmath>
#include <cstdio>

namespace Valdoran::ImageMath::internal {

std::string glslFloat(float value) {
  if (std::isnan(value)) return "uintBitsToFloat(0x7fc00000u)";
  if (std::isinf(value)) return value > 0 ? "uintBitsToFloat(0x7f800000u)" : "uintBitsToFloat(0xff800000u)";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  std::string text(buffer);
  // Without a point or an exponent GLSL would read an integer.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace Valdoran::ImageMath::internal
