#pragma once

#include <cstdint>

namespace Valdoran::US::GPU {

/// How output voxels and events correspond in the beamforming kernel.
enum class Workmode : std::int32_t {
  PerScanline = 0,    ///< the output column x is event x: one scan line per event
  CoherentSum = 1,    ///< every output voxel sums the contributions of all events
  PerEventSlice = 2,  ///< the output slice z is event z: one image per event
};

}  // namespace Valdoran::US::GPU
