#pragma once

#include "imagemath/ExprInterface.h"
#include "imagemath/ImgOps/UnaryImgOpGl.h"

#include "host/imagemath/GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Family base of every unary operator node: the result pixel type fixed when
/// the node was built, the descriptor shared by all unary nodes and the
/// accessors of the operand and the operation.
class UnaryOpBase : public ExprInterface {
 public:
  /// The operand's descriptor with the node's result pixel type.
  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = operand().exprInterface()->imgDesc();
    descriptor.setPixelType(m_resultType);
    return descriptor;
  }

  virtual GlExprInterface const& operand() const = 0;
  virtual GlExprInterface& operand() = 0;
  virtual ImgOps::UnaryImgOpGl const& op() const = 0;

  PixelType resultType() const { return m_resultType; }

 protected:
  explicit UnaryOpBase(PixelType resultType) : m_resultType(resultType) {}
  UnaryOpBase(UnaryOpBase const&) = default;
  UnaryOpBase& operator=(UnaryOpBase const&) = delete;

 private:
  PixelType m_resultType;
};

}  // namespace Valdoran::ImageMath::internal
