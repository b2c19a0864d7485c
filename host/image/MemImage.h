#pragma once

#include "Image.h"

#include <memory>

namespace Valdoran {

/// Pixels in CPU memory. Every memory image is a `TypedImage<T>` of the
/// element type of its pixel type (float for half-float images).
class MemImage : public Image {
 public:
  using Image::Image;

  /// A new image of the descriptor's type, zero-filled. Throws
  /// std::invalid_argument for a descriptor that is not valid.
  static std::unique_ptr<MemImage> create(ImageDescriptor const& descriptor);

  virtual void* data() = 0;
  virtual void const* data() const = 0;
  std::size_t byteSize() const { return descriptor().byteSize(); }

  virtual std::unique_ptr<MemImage> clone() const = 0;
  std::shared_ptr<MemImage> toMem() const override;

  /// Element (x, y, z, c) converted to double, for generic readers.
  virtual double valueAsDouble(int x, int y, int z, int c = 0) const = 0;
};

}  // namespace Valdoran
