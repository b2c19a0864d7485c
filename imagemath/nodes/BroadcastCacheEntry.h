#pragma once

#include <cstdint>

namespace Valdoran::ImageMath::internal {

/// One thread's cache of a channel broadcast on the CPU: the destination
/// index of the pixel last read (-1: none) and the operand's value there.
struct BroadcastCacheEntry {
  std::int64_t key = -1;
  double value = 0.0;
};

}  // namespace Valdoran::ImageMath::internal
