#pragma once

#include "host/cuda/DeviceBufferPool.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Valdoran {

/// The storage of memory images. Two differences from the standard
/// allocator:
/// - Elements made without a value are default-initialised rather than
///   value-initialised, so that storage whose every element is written next
///   (a copy by threads of their own, say) is not zero-filled first.
/// - Blocks of a frame's size come from the pool of host memory that device
///   buffers use without a device (`CUDA::DeviceBufferPool`): while pooling
///   is active, a stream that copies each frame it emits takes back the
///   memory of the frame its consumers let go, instead of the system
///   unmapping it on every frame and faulting fresh pages in on the next.
template <typename T>
class ImageAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = ImageAllocator<U>;
  };

  ImageAllocator() noexcept = default;
  template <typename U>
  ImageAllocator(ImageAllocator<U> const&) noexcept {}

  T* allocate(std::size_t count) {
    if (!pooled(count)) return std::allocator<T>::allocate(count);
    void* const data = CUDA::DeviceBufferPool::allocate(count * sizeof(T), false);
    if (!data) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* data, std::size_t count) noexcept {
    if (!pooled(count)) return std::allocator<T>::deallocate(data, count);
    CUDA::DeviceBufferPool::release(data, count * sizeof(T), false);
  }

  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }

 private:
  // Smaller blocks stay with the C library, which keeps them in its heap.
  static constexpr std::size_t kPooledBytes = std::size_t{1} << 20;
  static bool pooled(std::size_t count) { return count >= kPooledBytes / sizeof(T); }
};

}  // namespace Valdoran
