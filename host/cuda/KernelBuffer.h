#pragma once

#include <cuda_runtime.h>

#include <cstddef>

namespace Valdoran::CUDA {

/// The by-value view of a device image that kernels take as a parameter:
/// extents, the address of element (0, 0, 0), the bytes of one row and of one
/// element (all channels of a pixel). Rows follow each other at `pitch`
/// bytes, slices at `height * pitch` bytes.
///
/// Element access is plain pointer arithmetic usable in device code and on the
/// host alike, so the same kernel body runs on a GPU and, without one, on the
/// CPU over buffers in host memory. Every buffer of this host is linear
/// memory; it never hands out texture or surface views.
struct KernelBuffer {
  int width = 0;
  int height = 0;
  int depth = 0;
  void* data = nullptr;
  std::size_t pitch = 0;
  int elementSize = 0;

  /// The element at (x, y, z) read as T; T must be `elementSize` bytes.
  template <typename T>
  __host__ __device__ T& at(int x, int y, int z = 0) const {
    auto* bytes = static_cast<char*>(data) + (static_cast<std::size_t>(z) * height + y) * pitch +
                  static_cast<std::size_t>(x) * elementSize;
    return *reinterpret_cast<T*>(bytes);
  }

  /// True when (x, y, z) lies inside the extents.
  __host__ __device__ bool contains(int x, int y, int z = 0) const {
    return x >= 0 && y >= 0 && z >= 0 && x < width && y < height && z < depth;
  }

  __host__ __device__ bool isNull() const { return data == nullptr; }
};

}  // namespace Valdoran::CUDA
