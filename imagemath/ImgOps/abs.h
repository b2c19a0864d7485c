/*
 * Builds the GLSL call abs(a) around an operand's text.
 */
#pragma once

#include "UnaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Absolute value: abs(a).
class abs final : public UnaryImgOpGl {
 public:
  // The reserve of 5 matches "abs(" plus ")".
  std::string evalString(std::string const& a) const override { return compose("abs(", a, ")", 5); }
};

}  // namespace Valdoran::ImageMath::ImgOps
