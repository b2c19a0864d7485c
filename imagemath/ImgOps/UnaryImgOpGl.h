#pragma once

#include <string>

namespace Valdoran::ImageMath::ImgOps {

/// Shader face of a one-operand operation: the GLSL text of the operation
/// applied to the text of its operand.
class UnaryImgOpGl {
 public:
  virtual ~UnaryImgOpGl() = default;
  virtual std::string evalString(std::string const& a) const = 0;

 protected:
  UnaryImgOpGl() = default;
  UnaryImgOpGl(UnaryImgOpGl const&) = default;
  UnaryImgOpGl& operator=(UnaryImgOpGl const&) = default;

  /// open + a + close, built in one allocation of the operand length plus
  /// `literals` characters.
  static std::string compose(char const* open, std::string const& a, char const* close, std::size_t literals) {
    std::string out;
    out.reserve(a.size() + literals);
    out.append(open).append(a).append(close);
    return out;
  }
};

}  // namespace Valdoran::ImageMath::ImgOps
