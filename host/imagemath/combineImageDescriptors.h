#pragma once

#include "host/image/ImageDescriptor.h"

#include <optional>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// One descriptor for the value of an expression whose operands have the
/// given descriptors (the operands of a binary node, left first; of a select
/// node: left, right, condition).
///
/// The merge rule:
/// - Descriptors of a single element with one channel (constants) are left
///   out unless every descriptor is one; an empty list gives the default
///   descriptor.
/// - Width, height and slices come from the last descriptor left: an operand
///   that reads at output coordinates reports the extent it is read over, and
///   the result takes that extent.
/// - Channels are the largest channel count of all descriptors.
/// - Pixel type, spacing and the metric flag come from the first descriptor
///   left; `pixelType`, when given, replaces the pixel type.
/// - Shift 0 and scale 1: expression values are true values (leaves read
///   stored / scale - shift), so a result never inherits the storage mapping
///   of an input; an 8-bit display result is never rescaled by an input's
///   shift and scale. With `keepShiftScale` shift and scale are taken from the
///   first descriptor left instead.
ImageDescriptor combineImageDescriptors(std::vector<ImageDescriptor> const& descriptors, bool keepShiftScale,
                                        std::optional<PixelType> pixelType);

}  // namespace Valdoran::ImageMath::internal
