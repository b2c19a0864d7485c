#pragma once

#include "imagemath/ExprInterface.h"
#include "imagemath/ImgOps/BinaryImgOpGl.h"

#include "host/imagemath/GlExprInterface.h"
#include "host/imagemath/combineImageDescriptors.h"

namespace Valdoran::ImageMath::internal {

/// Family base of every binary operator node: the result pixel type that the
/// node fixed when it was built, the descriptor shared by all binary nodes and
/// the accessors through which non-template code reaches the operands.
class BinaryOpBase : public ExprInterface {
 public:
  /// The operands' descriptors combined (left first), with the node's result
  /// pixel type. Recomputed from the leaves on every call.
  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = combineImageDescriptors(
        {lhs().exprInterface()->imgDesc(), rhs().exprInterface()->imgDesc()}, false, std::nullopt);
    descriptor.setPixelType(m_resultType);
    return descriptor;
  }

  /// The operands' shader halves: subobjects of this node, never copies.
  virtual GlExprInterface& lhs() = 0;
  virtual GlExprInterface const& lhs() const = 0;
  virtual GlExprInterface& rhs() = 0;
  virtual GlExprInterface const& rhs() const = 0;
  virtual ImgOps::BinaryImgOpGl const& op() const = 0;

  /// The pixel type stored when the node was built.
  PixelType resultType() const { return m_resultType; }

 protected:
  explicit BinaryOpBase(PixelType resultType) : m_resultType(resultType) {}
  BinaryOpBase(BinaryOpBase const&) = default;
  BinaryOpBase& operator=(BinaryOpBase const&) = delete;

 private:
  PixelType m_resultType;
};

}  // namespace Valdoran::ImageMath::internal
