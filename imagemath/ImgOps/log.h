/*
 * Builds the GLSL natural logarithm call log(a) around an operand's text.
 */
#pragma once

#include "UnaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Natural logarithm: log(a).
class log final : public UnaryImgOpGl {
 public:
  // The reserve of 5 matches "log(" plus ")".
  std::string evalString(std::string const& a) const override { return compose("log(", a, ")", 5); }
};

}  // namespace Valdoran::ImageMath::ImgOps
