#pragma once

namespace Valdoran::CUDA {

/// Number of usable CUDA devices; 0 when there is no device or no driver.
int deviceCount();

/// True when kernels can run on a real device. Without one, the CUDA layer
/// keeps device buffers in host memory and runs kernel bodies on the CPU.
bool hasDevice();

}  // namespace Valdoran::CUDA
