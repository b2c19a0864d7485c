#pragma once

#include <algorithm>
#include <cstdint>

namespace Valdoran::ImageMath {

/// Where a node may be evaluated; lower is more restricted.
enum class DeviceStrategy : std::int32_t {
  CpuOnly = 0,     ///< the node must be evaluated on the CPU
  Limited = 1,     ///< set only through a device-strategy wrapper; GPU-capable when a result image is chosen
  GpuAllowed = 2,  ///< the node may be evaluated on the GPU
};

namespace internal {

/// Inner nodes combine strategies by the smaller value.
constexpr DeviceStrategy minStrategy(DeviceStrategy a, DeviceStrategy b) {
  return static_cast<std::int32_t>(b) < static_cast<std::int32_t>(a) ? b : a;
}

template <typename... Rest>
constexpr DeviceStrategy minStrategy(DeviceStrategy a, DeviceStrategy b, Rest... rest) {
  return minStrategy(minStrategy(a, b), rest...);
}

}  // namespace internal
}  // namespace Valdoran::ImageMath
