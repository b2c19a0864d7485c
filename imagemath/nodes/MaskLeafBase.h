#pragma once

#include "imagemath/ExprInterface.h"

#include "host/image/Mask.h"
#include "host/imagemath/GlExprInterface.h"

#include <memory>

namespace Valdoran::ImageMath::internal {

/// Family base of the mask leaves: the mask, and the image leaf whose pixels
/// the mask judges.
class MaskLeafBase : public ExprInterface {
 public:
  virtual std::shared_ptr<Mask> const& mask() const = 0;
  /// The image leaf inside the leaf's stash.
  virtual GlExprInterface& operand() = 0;
  virtual GlExprInterface const& operand() const = 0;

 protected:
  MaskLeafBase() = default;
  MaskLeafBase(MaskLeafBase const&) = default;
  MaskLeafBase& operator=(MaskLeafBase const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
