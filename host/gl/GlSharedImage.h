#pragma once

#include "GlImage.h"

#include "host/image/SharedImage.h"

#include <memory>

namespace Valdoran::GL {

/// The OpenGL texture of `image`, uploaded from its memory copy when it has
/// no current one; null (after logging) when none can be made.
inline std::shared_ptr<GlImage const> sharedGlImage(SharedImage const& image) { return image.sharedCustom<GlImage>(); }

/// A shared image whose only representation is `texture`; its memory copy is
/// read back on demand.
inline std::unique_ptr<SharedImage> makeSharedImage(std::shared_ptr<GlImage> texture) {
  return std::make_unique<SharedImage>(std::shared_ptr<Image>(std::move(texture)));
}

}  // namespace Valdoran::GL
