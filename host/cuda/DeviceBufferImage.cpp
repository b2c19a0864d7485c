/*
 * Holds an image in one pooled allocation: device memory when a device exists at construction,
 * host memory otherwise. Pixels move in and out with cudaMemcpy or a parallel host copy, and
 * kernelBuffer hands kernels a packed view of the same allocation.
 */
#include "DeviceBufferImage.h"

#include "Device.h"
#include "DeviceBufferPool.h"
#include "Utils.h"
#include "host/core/Log.h"
#include "host/core/ParallelCopy.h"
#include "host/image/MemImage.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace Valdoran::CUDA {
namespace {

// Runs in the base initialiser, so an invalid descriptor throws before Image is built.
ImageDescriptor const& validated(ImageDescriptor const& descriptor) {
  if (!descriptor.isValid()) throw std::invalid_argument("Invalid descriptor for a device buffer: " + descriptor.toString());
  return descriptor;
}

}  // namespace

DeviceBufferImage::DeviceBufferImage(ImageDescriptor const& descriptor) : Image(validated(descriptor)) {
  // Recorded once: the destructor releases with the same flag, so the pool files the memory under
  // the right kind.
  m_onDevice = hasDevice();
  m_data = DeviceBufferPool::allocate(byteSize(), m_onDevice);
  if (!m_data) {
    if (m_onDevice) Utils::printError(Utils::clearError(), "allocating a device buffer");
    throw std::bad_alloc();
  }
}

// Once the delegated constructor has finished, a throw here still runs the destructor, which
// releases the buffer.
DeviceBufferImage::DeviceBufferImage(MemImage const& image) : DeviceBufferImage(image.descriptor()) {
  if (Utils::printError(upload(image.data()), "uploading an image")) {
    Utils::clearError();
    throw std::runtime_error("Uploading an image to the device failed");
  }
}

DeviceBufferImage::~DeviceBufferImage() { DeviceBufferPool::release(m_data, byteSize(), m_onDevice); }

std::shared_ptr<DeviceBufferImage> DeviceBufferImage::convertFromMem(MemImage const& image) {
  try {
    return std::make_shared<DeviceBufferImage>(image);
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, "CUDA", "Cannot create a device buffer for " << image.descriptor().toString() << ": " << e.what());
    return nullptr;
  }
}

// Host buffers take a parallel host copy; device buffers let cudaMemcpyDefault infer the direction
// from the pointers.
cudaError_t DeviceBufferImage::upload(void const* source) {
  if (!m_onDevice) {
    parallelCopy(m_data, source, byteSize());
    return cudaSuccess;
  }
  return cudaMemcpy(m_data, source, byteSize(), cudaMemcpyDefault);
}

std::shared_ptr<MemImage> DeviceBufferImage::toMem() const {
  std::shared_ptr<MemImage> memory = MemImage::create(descriptor());
  if (!m_onDevice) {
    parallelCopy(memory->data(), m_data, byteSize());
    return memory;
  }
  if (Utils::printError(cudaMemcpy(memory->data(), m_data, byteSize(), cudaMemcpyDefault), "downloading an image")) {
    Utils::clearError();
    return nullptr;
  }
  return memory;
}

KernelBuffer DeviceBufferImage::kernelBuffer() {
  ImageDescriptor const& d = descriptor();
  KernelBuffer view;
  view.width = d.width();
  view.height = d.height();
  view.depth = d.slices();
  view.data = m_data;
  // Packed rows: three channels of a 4-byte type give elementSize 12, and a width of 100 gives a
  // pitch of 1200 bytes.
  view.elementSize = static_cast<int>(d.typeSize() * static_cast<std::size_t>(d.channels()));
  view.pitch = static_cast<std::size_t>(view.elementSize) * static_cast<std::size_t>(d.width());
  return view;
}

KernelBuffer DeviceBufferImage::kernelBuffer() const { return const_cast<DeviceBufferImage*>(this)->kernelBuffer(); }

}  // namespace Valdoran::CUDA
