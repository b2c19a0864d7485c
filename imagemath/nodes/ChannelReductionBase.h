#pragma once

#include "imagemath/ExprInterface.h"
#include "imagemath/ImgOps/BinaryImgOpGl.h"

#include "host/imagemath/GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Family base of the channel reduction nodes: the accessors of the operand
/// and of the operation that folds the operand's channels into one.
class ChannelReductionBase : public ExprInterface {
 public:
  virtual GlExprInterface const& operand() const = 0;
  virtual GlExprInterface& operand() = 0;
  virtual ImgOps::BinaryImgOpGl const& op() const = 0;

 protected:
  ChannelReductionBase() = default;
  ChannelReductionBase(ChannelReductionBase const&) = default;
  ChannelReductionBase& operator=(ChannelReductionBase const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
