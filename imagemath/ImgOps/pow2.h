#pragma once

#include "UnaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Square, written as a product so that no power function is called:
/// (a)*(a). The operand's text, and so its evaluation, occurs twice.
class pow2 final : public UnaryImgOpGl {
 public:
  std::string evalString(std::string const& a) const override {
    std::string out;
    out.reserve(2 * a.size() + 5);
    out.append("(").append(a).append(")*(").append(a).append(")");
    return out;
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
