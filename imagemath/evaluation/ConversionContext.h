#pragma once

#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace Valdoran::ImageMath::internal {

/// The CPU memory through which a conversion to typed expressions views each
/// image: by default an image's own memory copy; an assignment that reads
/// images of several element types registers converted copies here, so that
/// every leaf of one conversion has a view of the element type it is read as.
class ConversionContext {
 public:
  /// Views `image` through `memory` (which the context keeps alive).
  void setView(SharedImage const& image, std::shared_ptr<MemImage> memory) { m_views[&image] = std::move(memory); }

  /// The memory `image` is viewed through: the registered view, else the
  /// image's memory copy (possibly null).
  std::shared_ptr<MemImage> memory(SharedImage const& image) const {
    if (auto it = m_views.find(&image); it != m_views.end()) return it->second;
    // The memory copy belongs to the shared image; leaves over a const image
    // only read through it.
    return std::const_pointer_cast<MemImage>(image.sharedMem());
  }

  /// The view of `image` as elements of type T. Throws std::invalid_argument
  /// when the image has no memory copy of that element type: nothing is ever
  /// read through a view of another type.
  template <typename T>
  TypedImage<T>& view(SharedImage const& image) const {
    auto const held = memory(image);
    auto* typed = dynamic_cast<TypedImage<T>*>(held.get());
    if (!typed)
      throw std::invalid_argument("An image of the expression has no memory copy of element type " +
                                  Utils::pixelTypeName(Utils::pixelTypeId<T>()) + " (" +
                                  (held ? held->descriptor().toString() : std::string("none")) + ")");
    return *typed;
  }

 private:
  std::map<SharedImage const*, std::shared_ptr<MemImage>> m_views;
};

}  // namespace Valdoran::ImageMath::internal
