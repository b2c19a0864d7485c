#pragma once

#include "imagemath/ExprInterface.h"

#include "host/imagemath/GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Family base of the select nodes: the accessors of the value taken where
/// the condition holds (lhs), elsewhere (rhs), and of the condition.
class SelectBase : public ExprInterface {
 public:
  virtual GlExprInterface& lhs() = 0;
  virtual GlExprInterface const& lhs() const = 0;
  virtual GlExprInterface& rhs() = 0;
  virtual GlExprInterface const& rhs() const = 0;
  virtual GlExprInterface& condition() = 0;
  virtual GlExprInterface const& condition() const = 0;

 protected:
  SelectBase() = default;
  SelectBase(SelectBase const&) = default;
  SelectBase& operator=(SelectBase const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
