#pragma once

#include "CoordinateMapping.h"
#include "MagFilter.h"
#include "Wrap.h"

#include "host/image/ImageDescriptor.h"

#include <Eigen/Core>

namespace Valdoran::ImageMath::internal {

/// What the shader half of an image leaf needs to know of its leaf to read it.
struct ArrayReadSettings {
  /// The current descriptor of the leaf's image (not the extent a
  /// coordinate-read leaf reports).
  ImageDescriptor imageDescriptor;
  bool raw = false;
  MagFilter magFilter = MagFilter::Nearest;
  Wrap wrap = Wrap::ClampToEdge;
  Eigen::Vector4f borderColor = Eigen::Vector4f::Zero();
  bool coordinateRead = false;
  CoordinateMapping mapping;
};

}  // namespace Valdoran::ImageMath::internal
