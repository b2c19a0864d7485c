#include "DeviceBufferPool.h"

#include <cuda_runtime.h>

#include <sys/mman.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace Valdoran::CUDA {
namespace {

struct Pool {
  std::mutex mutex;
  int guards = 0;
  std::size_t keptBytes = 0;
  /// Kept memory by (byte size, on device).
  std::multimap<std::pair<std::size_t, bool>, void*> kept;
};

Pool& pool() {
  // Never destroyed: images may still give memory back while the process ends.
  static Pool* instance = new Pool;
  return *instance;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* allocateNew(std::size_t bytes, bool onDevice) {
  if (onDevice) {
    void* data = nullptr;
    return cudaMalloc(&data, bytes) == cudaSuccess ? data : nullptr;
  }
  // Aligned like device allocations, so that vector element types may be read.
  if (bytes < kHugePage) return std::aligned_alloc(256, (bytes + 255) / 256 * 256);
  // Frames are read across many lines at once (a transposition reads every
  // channel's line, each in a page of its own with small pages): large
  // buffers ask for large pages, which spares most address translations.
  void* data = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
#if defined(MADV_HUGEPAGE)
  if (data) madvise(data, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  return data;
}

void freeMemory(void* data, bool onDevice) {
  if (onDevice)
    cudaFree(data);
  else
    std::free(data);
}

}  // namespace

DeviceBufferPool::ActivationGuard::ActivationGuard() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  ++pool().guards;
}

DeviceBufferPool::ActivationGuard::~ActivationGuard() {
  std::multimap<std::pair<std::size_t, bool>, void*> freed;
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    if (--pool().guards > 0) return;
    freed.swap(pool().kept);
    pool().keptBytes = 0;
  }
  for (auto const& [key, data] : freed) freeMemory(data, key.second);
}

bool DeviceBufferPool::isActive() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().guards > 0;
}

void* DeviceBufferPool::allocate(std::size_t bytes, bool onDevice) {
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    auto it = pool().kept.find({bytes, onDevice});
    if (it != pool().kept.end()) {
      void* data = it->second;
      pool().kept.erase(it);
      pool().keptBytes -= bytes;
      return data;
    }
  }
  return allocateNew(bytes, onDevice);
}

void DeviceBufferPool::release(void* data, std::size_t bytes, bool onDevice) {
  if (!data) return;
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    if (pool().guards > 0 && pool().keptBytes + bytes <= MaxKeptBytes) {
      pool().kept.emplace(std::make_pair(bytes, onDevice), data);
      pool().keptBytes += bytes;
      return;
    }
  }
  freeMemory(data, onDevice);
}

std::size_t DeviceBufferPool::keptBytes() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().keptBytes;
}

}  // namespace Valdoran::CUDA
