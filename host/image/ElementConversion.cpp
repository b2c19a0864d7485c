/*
 * Converts an image's elements to floats and back, dispatching on the pixel type and throwing
 * std::invalid_argument for types without numeric elements.
 */
#include "ElementConversion.h"

#include <stdexcept>

namespace Valdoran::Utils {

std::vector<float> toFloatElements(MemImage const& image) {
  // One float per element, channels included, read in memory order.
  std::vector<float> values(image.descriptor().elementCount());
  visitPixelType(
      image.descriptor().pixelType(),
      [&](auto tag) {
        using T = decltype(tag);
        auto const* elements = static_cast<T const*>(image.data());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(elements[i]);
      },
      [] { throw std::invalid_argument("Pixels of this type cannot be read as numbers"); });
  return values;
}

void storeFloatElements(std::vector<float> const& values, MemImage& image) {
  // The count check comes before any write, so a mismatch leaves the image untouched.
  if (values.size() != image.descriptor().elementCount())
    throw std::invalid_argument("Element count does not match the image " + image.descriptor().toString());
  visitPixelType(
      image.descriptor().pixelType(),
      [&](auto tag) {
        using T = decltype(tag);
        auto* elements = static_cast<T*>(image.data());
        // For unsigned char elements, 2.5 becomes 3 and 300 becomes 255.
        for (std::size_t i = 0; i < values.size(); ++i) elements[i] = storeFromFloat<T>(values[i]);
      },
      [] { throw std::invalid_argument("Pixels of this type cannot be stored as numbers"); });
}

}  // namespace Valdoran::Utils
