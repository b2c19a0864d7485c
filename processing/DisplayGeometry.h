#pragma once

#include "host/image/DataComponentList.h"
#include "host/image/PixelType.h"

namespace Valdoran::US {

/// A copy of `components` whose first `FrameGeometryMetadata` (of exactly
/// that type) describes images of pixel type `type` with `channels`
/// channels: the geometry is cloned and its image and prescan descriptors,
/// where valid, take the type and channel count; an invalid descriptor is
/// left as it was. Without such a component, or when it holds no geometry,
/// the copy is unchanged. `components` itself is not touched.
DataComponentList fixupComponents(DataComponentList const& components, PixelType type, int channels);

}  // namespace Valdoran::US
