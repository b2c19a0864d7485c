/*
 * Merges operand descriptors by the rule in the header: drop single-element constants, copy the
 * first kept descriptor, then override extent, channels, shift and scale, and pixel type.
 */
#include "combineImageDescriptors.h"

#include <algorithm>

namespace Valdoran::ImageMath::internal {
namespace {

bool isSingleElement(ImageDescriptor const& d) {
  // All four must be 1; a single pixel with three channels is kept.
  return d.width() == 1 && d.height() == 1 && d.slices() == 1 && d.channels() == 1;
}

}  // namespace

ImageDescriptor combineImageDescriptors(std::vector<ImageDescriptor> const& descriptors, bool keepShiftScale,
                                        std::optional<PixelType> pixelType) {
  if (descriptors.empty()) return ImageDescriptor();

  std::vector<ImageDescriptor const*> kept;
  for (auto const& d : descriptors)
    if (!isSingleElement(d)) kept.push_back(&d);
  // When every descriptor is a single element, all of them are used.
  if (kept.empty())
    for (auto const& d : descriptors) kept.push_back(&d);

  ImageDescriptor const& first = *kept.front();
  ImageDescriptor result = first;
  // E.g. kept descriptors of 64x64x1 then 32x32x1 give the first's pixel type with extent 32x32x1.
  result.setDimensions(kept.back()->dimensions());

  int channels = 0;
  // Taken over all descriptors, the dropped ones included.
  for (auto const& d : descriptors) channels = std::max(channels, d.channels());
  result.setChannels(channels);

  if (!keepShiftScale) {
    result.setShift(0.0);
    result.setScale(1.0);
  }
  if (pixelType) result.setPixelType(*pixelType);
  return result;
}

}  // namespace Valdoran::ImageMath::internal
