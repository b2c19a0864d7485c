#include "Device.h"

#include <cuda_runtime.h>

namespace Valdoran::CUDA {

int deviceCount() {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess) {
    // Clear the sticky error so that later calls start clean.
    cudaGetLastError();
    return 0;
  }
  return count;
}

bool hasDevice() {
  static bool const present = deviceCount() > 0;
  return present;
}

}  // namespace Valdoran::CUDA
