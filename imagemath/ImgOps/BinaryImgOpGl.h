#pragma once

#include <string>

namespace Valdoran::ImageMath::ImgOps {

/// Shader face of a two-operand operation: the GLSL text of the operation
/// applied to the texts of its left (a) and right (b) operand.
class BinaryImgOpGl {
 public:
  virtual ~BinaryImgOpGl() = default;
  virtual std::string evalString(std::string const& a, std::string const& b) const = 0;

 protected:
  BinaryImgOpGl() = default;
  BinaryImgOpGl(BinaryImgOpGl const&) = default;
  BinaryImgOpGl& operator=(BinaryImgOpGl const&) = default;

  /// open + a + middle + b + close, built in one allocation of the operand
  /// lengths plus `literals` characters.
  static std::string compose(char const* open, std::string const& a, char const* middle, std::string const& b,
                             char const* close, std::size_t literals) {
    std::string out;
    out.reserve(a.size() + b.size() + literals);
    out.append(open).append(a).append(middle).append(b).append(close);
    return out;
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
