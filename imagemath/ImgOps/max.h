/*
 * Builds the GLSL component-wise max call, each operand's text in its own parentheses.
 */
#pragma once

#include "BinaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Element-wise maximum: max((a), (b)).
class max final : public BinaryImgOpGl {
 public:
  std::string evalString(std::string const& a, std::string const& b) const override {
    // 11 is the literals' length: "max((" 5, "), (" 4, "))" 2.
    return compose("max((", a, "), (", b, "))", 11);
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
