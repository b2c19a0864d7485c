#pragma once

#include "imagemath/DeviceStrategy.h"

#include "host/image/ImageDescriptor.h"

namespace Valdoran::ImageMath {

/// The CPU face of every expression node: the three questions that every node
/// answers, recomputed from its operands on every call. Family bases derive
/// from it and add their accessors; the shader face is `GlExprInterface`.
class ExprInterface {
 public:
  virtual ~ExprInterface() = default;

  /// Descriptor of the image that evaluating the node produces.
  virtual ImageDescriptor imgDesc() const = 0;
  /// Number of images the node's value spans (the largest among operands).
  virtual int numImgs() const = 0;
  /// Where the node may be evaluated (the smallest among operands).
  virtual DeviceStrategy deviceStrategy() const = 0;

 protected:
  ExprInterface() = default;
  ExprInterface(ExprInterface const&) = default;
  ExprInterface& operator=(ExprInterface const&) = default;
};

}  // namespace Valdoran::ImageMath
