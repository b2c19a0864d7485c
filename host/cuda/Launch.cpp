/*
 * Checks a launch shape against the device's fixed limits without touching a device, so that CPU
 * runs reject the same shapes.
 */
#include "Launch.h"

namespace Valdoran::CUDA {

cudaError_t checkLaunchShape(dim3 grid, dim3 block) {
  unsigned long long const threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
  // The thread count is formed in 64 bits, so the product of three 32-bit extents cannot overflow.
  bool const valid = grid.x > 0 && grid.y > 0 && grid.z > 0 && grid.y <= 65535 && grid.z <= 65535 && threads > 0 &&
                     threads <= 1024 && block.x <= 1024 && block.y <= 1024 && block.z <= 64;
  return valid ? cudaSuccess : cudaErrorInvalidConfiguration;
}

}  // namespace Valdoran::CUDA
