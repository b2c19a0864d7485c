/*
 * Rewrites the pixel type and channel count stored in a frame geometry, so that metadata matches
 * images whose pixel format a processing step changed.
 */
#include "DisplayGeometry.h"

#include "host/us/FrameGeometry.h"
#include "host/us/FrameGeometryMetadata.h"

namespace Valdoran::US {
namespace {

ImageDescriptor retyped(ImageDescriptor descriptor, PixelType type, int channels) {
  if (!descriptor.isValid()) return descriptor;
  descriptor.setPixelType(type);
  descriptor.setChannels(channels);
  return descriptor;
}

}  // namespace

DataComponentList fixupComponents(DataComponentList const& components, PixelType type, int channels) {
  DataComponentList result(components);
  auto* metadata = result.get<FrameGeometryMetadata>();
  if (!metadata || !metadata->frameGeometry()) return result;
  // Cloning keeps the original geometry object unwritten; the list copy receives the altered
  // clone.
  std::unique_ptr<FrameGeometry> geometry = metadata->frameGeometry()->clone();
  geometry->setImgDesc(retyped(geometry->imgDesc(), type, channels));
  geometry->setImgDescPrescan(retyped(geometry->imgDescPrescan(), type, channels));
  metadata->setFrameGeometry(*geometry);
  return result;
}

}  // namespace Valdoran::US
