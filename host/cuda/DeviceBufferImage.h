#pragma once

#include "KernelBuffer.h"
#include "host/image/Image.h"

#include <cuda_runtime.h>

#include <memory>

namespace Valdoran::CUDA {

/// An image representation in CUDA device memory: one linear allocation,
/// rows of width x element-size bytes without padding, slices after each
/// other, the layout of memory images. Without a device the buffer lives in
/// host memory, so that kernels run on the CPU over the same views.
class DeviceBufferImage : public Image {
 public:
  /// Allocates an uninitialised buffer for `descriptor`. Throws
  /// std::invalid_argument for an invalid descriptor and std::bad_alloc
  /// (the CUDA error cleared) when the allocation fails.
  explicit DeviceBufferImage(ImageDescriptor const& descriptor);
  /// Allocates a buffer and uploads `image` into it. Throws as above, and
  /// std::runtime_error when the upload fails.
  explicit DeviceBufferImage(MemImage const& image);
  ~DeviceBufferImage() override;

  DeviceBufferImage(DeviceBufferImage const&) = delete;
  DeviceBufferImage& operator=(DeviceBufferImage const&) = delete;

  /// The converter of `SharedImage::sharedCustom`: a new buffer holding
  /// `image`, or null (after logging) when it cannot be made.
  static std::shared_ptr<DeviceBufferImage> convertFromMem(MemImage const& image);

  /// Downloads the pixels; null (after logging) when the copy fails.
  std::shared_ptr<MemImage> toMem() const override;

  /// Copies `byteSize()` bytes from `source` (host or device memory).
  cudaError_t upload(void const* source);

  /// The kernels' view of the buffer.
  KernelBuffer kernelBuffer();
  /// The view for kernels that only read the buffer.
  KernelBuffer kernelBuffer() const;

  void* data() { return m_data; }
  void const* data() const { return m_data; }
  std::size_t byteSize() const { return descriptor().byteSize(); }
  /// True when the buffer is device memory, false when it lives in host memory.
  bool isOnDevice() const { return m_onDevice; }

 private:
  void* m_data = nullptr;
  bool m_onDevice = false;
};

}  // namespace Valdoran::CUDA
