/*
 * Builds the GLSL call sqrt(a) around an operand's text.
 */
#pragma once

#include "UnaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Square root: sqrt(a).
class sqrt final : public UnaryImgOpGl {
 public:
  // The reserve of 6 matches "sqrt(" (5) plus ")" (1).
  std::string evalString(std::string const& a) const override { return compose("sqrt(", a, ")", 6); }
};

}  // namespace Valdoran::ImageMath::ImgOps
