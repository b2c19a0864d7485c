#pragma once

#include <cstddef>

namespace Valdoran {

/// Copies `bytes` bytes from `source` to `destination` (which must not
/// overlap), a large block split over the OpenMP default team: one core's
/// copy of a frame of channel data takes as long as generating a frame's
/// noise on several, and fresh destination pages are then faulted in by the
/// threads that write them. Small blocks, and calls from inside a parallel
/// region, copy on the calling thread.
void parallelCopy(void* destination, void const* source, std::size_t bytes);

}  // namespace Valdoran
