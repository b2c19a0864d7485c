#include "Launch.h"

namespace Valdoran::CUDA {

cudaError_t checkLaunchShape(dim3 grid, dim3 block) {
  unsigned long long const threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
  bool const valid = grid.x > 0 && grid.y > 0 && grid.z > 0 && grid.y <= 65535 && grid.z <= 65535 && threads > 0 &&
                     threads <= 1024 && block.x <= 1024 && block.y <= 1024 && block.z <= 64;
  return valid ? cudaSuccess : cudaErrorInvalidConfiguration;
}

void forEachBlockOnHost(dim3 grid, dim3 block, void (*runBlock)(void const*, uint3, dim3), void const* context) {
  long long const columns = grid.x;
  long long const rows = grid.y;
  long long const blocks = columns * rows * grid.z;
#pragma omp parallel for schedule(dynamic, 1)
  for (long long i = 0; i < blocks; ++i) {
    uint3 index;
    index.x = static_cast<unsigned>(i % columns);
    index.y = static_cast<unsigned>((i / columns) % rows);
    index.z = static_cast<unsigned>(i / (columns * rows));
    runBlock(context, index, block);
  }
}

}  // namespace Valdoran::CUDA
