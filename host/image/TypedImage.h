#pragma once

#include "MemImage.h"

#include "host/image/ImageAllocator.h"
#include "host/core/ParallelCopy.h"

#include <stdexcept>
#include <vector>

namespace Valdoran {

/// A memory image with elements of type T (see `ImageDescriptor` for the layout).
template <typename T>
class TypedImage : public MemImage {
 public:
  /// Allocates a zero-filled image. A half-float descriptor is accepted by the
  /// float image: such pixels are held as 32-bit floats.
  explicit TypedImage(ImageDescriptor const& descriptor) : MemImage(checked(descriptor)) {
    m_elements.assign(descriptor.elementCount(), T{});
  }

  T* pointer() { return m_elements.data(); }
  T const* pointer() const { return m_elements.data(); }
  void* data() override { return m_elements.data(); }
  void const* data() const override { return m_elements.data(); }
  std::size_t size() const { return m_elements.size(); }

  T& at(int x, int y, int z = 0, int c = 0) { return m_elements[descriptor().index(x, y, z, c)]; }
  T const& at(int x, int y, int z = 0, int c = 0) const { return m_elements[descriptor().index(x, y, z, c)]; }
  T value(int x, int y, int z = 0, int c = 0) const { return at(x, y, z, c); }
  void setValue(int x, int y, int z, int c, T v) { at(x, y, z, c) = v; }

  /// A copy of the image; large ones are copied by several threads.
  std::unique_ptr<MemImage> clone() const override {
    return std::unique_ptr<MemImage>(new TypedImage<T>(*this, Uncopied{}));
  }
  double valueAsDouble(int x, int y, int z, int c = 0) const override { return static_cast<double>(at(x, y, z, c)); }

 private:
  struct Uncopied {};
  /// `other`'s attributes, and its elements copied in parallel into storage
  /// that was not zero-filled first.
  TypedImage(TypedImage const& other, Uncopied) : MemImage(other) {
    m_elements.resize(other.m_elements.size());
    parallelCopy(m_elements.data(), other.m_elements.data(), m_elements.size() * sizeof(T));
  }

  static ImageDescriptor const& checked(ImageDescriptor const& d) {
    bool typeFits = d.pixelType() == Utils::pixelTypeId<T>() ||
                    (std::is_same_v<T, float> && d.pixelType() == PixelType::HalfFloat);
    if (!typeFits) throw std::invalid_argument("Pixel type does not match the element type of the image");
    if (!d.isValid()) throw std::invalid_argument("Invalid image descriptor: " + d.toString());
    return d;
  }

  std::vector<T, ImageAllocator<T>> m_elements;
};

}  // namespace Valdoran
