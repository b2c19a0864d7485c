/*
 * Creates memory images by dispatching the pixel type to the matching TypedImage element type, and
 * copies them for toMem.
 */
#include "MemImage.h"

#include "TypedImage.h"

namespace Valdoran {

std::unique_ptr<MemImage> MemImage::create(ImageDescriptor const& descriptor) {
  return Utils::visitPixelType(
      descriptor.pixelType(),
      [&](auto v) -> std::unique_ptr<MemImage> { return std::make_unique<TypedImage<decltype(v)>>(descriptor); },
      [&]() -> std::unique_ptr<MemImage> {
        // Types without memory form, such as Bytes2, end here.
        throw std::invalid_argument("No memory image for pixel type " +
                                    Utils::pixelTypeName(descriptor.pixelType()));
      });
}

std::shared_ptr<MemImage> MemImage::toMem() const { return clone(); }

}  // namespace Valdoran
