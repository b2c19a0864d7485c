#pragma once

#include "ImageDescriptor.h"

#include <memory>

namespace Valdoran {

class MemImage;

/// One representation of an image's pixels (in memory, an OpenGL texture, a
/// CUDA device buffer). A `SharedImage` keeps several of them in step.
class Image {
 public:
  explicit Image(ImageDescriptor const& descriptor) : m_descriptor(descriptor) {}
  Image(Image const&) = default;
  Image& operator=(Image const&) = default;
  virtual ~Image() = default;

  ImageDescriptor const& descriptor() const { return m_descriptor; }

  /// A memory copy of the pixels (a download for non-memory representations).
  virtual std::shared_ptr<MemImage> toMem() const = 0;

 protected:
  void setDescriptor(ImageDescriptor const& descriptor) { m_descriptor = descriptor; }

 private:
  ImageDescriptor m_descriptor;
};

}  // namespace Valdoran
