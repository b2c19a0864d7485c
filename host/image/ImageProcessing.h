#pragma once

#include "SharedImage.h"

#include <Eigen/Core>

#include <memory>

/// Whole-image operations that change an image's extent.
namespace Valdoran::ImageProcessing {

/// How `createPadded` fills the new pixels (our choice of numbers).
enum PaddingMode : int {
  /// 0: zeros (in stored values), so that the padding adds nothing to a sum.
  Zero = 0,
  /// 1: the value of the nearest edge pixel.
  Clamp = 1,
};

/// A memory image holding `image` with `lower` pixels added before and
/// `upper` pixels after it along each axis, filled by `mode`. Type,
/// channels, spacing, shift and scale, modality and matrix are the input's;
/// with `keepPlacement` the matrix moves so that every original pixel keeps
/// its place in world coordinates (the image's origin is its centre).
/// Throws std::invalid_argument for negative padding, an unknown mode, a
/// pixel type without memory form or a result beyond `ImageSizeLimits`.
std::unique_ptr<SharedImage> createPadded(SharedImage const& image, int mode, Eigen::Vector3i const& lower,
                                          Eigen::Vector3i const& upper, bool keepPlacement);

/// A memory image of the pixels from `origin` over `size` along each axis,
/// which must lie inside `image` (std::out_of_range otherwise). Attributes
/// as for `createPadded`; the matrix moves so that the pixels keep their
/// place in world coordinates.
std::unique_ptr<SharedImage> createCropped(SharedImage const& image, Eigen::Vector3i const& origin,
                                           Eigen::Vector3i const& size);

}  // namespace Valdoran::ImageProcessing
