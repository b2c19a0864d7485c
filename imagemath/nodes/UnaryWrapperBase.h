#pragma once

#include "imagemath/ExprInterface.h"

#include "host/imagemath/GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Family base of the nodes that wrap one operand without changing its values.
class UnaryWrapperBase : public ExprInterface {
 public:
  virtual GlExprInterface const& operand() const = 0;
  virtual GlExprInterface& operand() = 0;

 protected:
  UnaryWrapperBase() = default;
  UnaryWrapperBase(UnaryWrapperBase const&) = default;
  UnaryWrapperBase& operator=(UnaryWrapperBase const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
