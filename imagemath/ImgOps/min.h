/*
 * Builds the GLSL component-wise min call, each operand's text in its own parentheses.
 */
#pragma once

#include "BinaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Element-wise minimum: min((a), (b)).
class min final : public BinaryImgOpGl {
 public:
  std::string evalString(std::string const& a, std::string const& b) const override {
    // 11 is the literals' length: "min((" 5, "), (" 4, "))" 2.
    return compose("min((", a, "), (", b, "))", 11);
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
