/*
 * Builds GLSL text (a)/(b), where the parentheses keep operands such as x+y grouped.
 */
#pragma once

#include "BinaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Element-wise quotient: (a)/(b).
class divide final : public BinaryImgOpGl {
 public:
  std::string evalString(std::string const& a, std::string const& b) const override {
    // 5 is the literals' length: "(" 1, ")/(" 3, ")" 1.
    return compose("(", a, ")/(", b, ")", 5);
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
