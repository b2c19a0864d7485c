#pragma once

#include <cstdint>
#include <limits>

namespace Valdoran::ImageMath::internal {

/// One thread's record of a stash: the channel values of the pixel it read
/// last. The leading block keeps two threads' records apart in memory.
template <typename T>
struct StashEntry {
  /// The most channels a record holds.
  static constexpr int maxChannels = 288;

  T padding[32] = {};
  /// Linear pixel index whose values the record holds; all bits set when empty.
  std::uint64_t key = std::numeric_limits<std::uint64_t>::max();
  T values[maxChannels] = {};
};

}  // namespace Valdoran::ImageMath::internal
