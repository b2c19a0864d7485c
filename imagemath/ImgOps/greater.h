#pragma once

#include "BinaryImgOpGl.h"

namespace Valdoran::ImageMath::ImgOps {

/// Element-wise comparison a > b: greaterThan((a), (b)), a boolean vector.
class greater final : public BinaryImgOpGl {
 public:
  std::string evalString(std::string const& a, std::string const& b) const override {
    return compose("greaterThan((", a, "), (", b, "))", 100);
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
