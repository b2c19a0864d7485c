#pragma once

#include "imagemath/ExprInterface.h"

#include "host/imagemath/GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Family base of the stash nodes: the accessors of the expensive expression,
/// whose values are cached per pixel and thread, and of the cheap expression
/// evaluated over the cached values.
class StashBase : public ExprInterface {
 public:
  virtual GlExprInterface& expensiveExpression() = 0;
  virtual GlExprInterface const& expensiveExpression() const = 0;
  virtual GlExprInterface& cheapExpression() = 0;
  virtual GlExprInterface const& cheapExpression() const = 0;

 protected:
  StashBase() = default;
  StashBase(StashBase const&) = default;
  StashBase& operator=(StashBase const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
