#pragma once

#include <cstddef>

namespace Valdoran::CUDA {

/// Reuse of the memory of device-buffer images. While at least one
/// `ActivationGuard` lives, the memory of a device-buffer image that goes
/// away is kept (up to `MaxKeptBytes` in all) and handed to the next image of
/// the same byte size, so that algorithms making an image per frame of a
/// stream do not allocate and free memory on every frame. When the last guard
/// goes, the kept memory is freed.
///
/// Device memory and the host memory that stands in for it without a device
/// are kept apart. Thread-safe.
class DeviceBufferPool {
 public:
  /// Keeps pooling active for as long as it lives.
  class ActivationGuard {
   public:
    ActivationGuard();
    ~ActivationGuard();
    ActivationGuard(ActivationGuard const&) = delete;
    ActivationGuard& operator=(ActivationGuard const&) = delete;
  };

  static constexpr std::size_t MaxKeptBytes = std::size_t{512} << 20;

  /// True while a guard lives.
  static bool isActive();
  /// `bytes` bytes of device memory (`onDevice`) or of 256-byte aligned host
  /// memory: kept memory of that size when there is some, else new memory.
  /// Null when the allocation fails (a CUDA error is then left pending).
  static void* allocate(std::size_t bytes, bool onDevice);
  /// Gives back memory from `allocate`: kept while pooling is active and
  /// there is room, else freed.
  static void release(void* data, std::size_t bytes, bool onDevice);
  /// Bytes currently kept for reuse.
  static std::size_t keptBytes();
};

}  // namespace Valdoran::CUDA
