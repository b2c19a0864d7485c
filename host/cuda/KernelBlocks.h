#pragma once

#include <Eigen/Core>
#include <cuda_runtime.h>

namespace Valdoran::CUDA::Utils {

/// The extent of a launch with one thread per element: x, y and z, usually an
/// image's width, height and slices.
struct EitherVec3iOrDim3 {
  EitherVec3iOrDim3(Eigen::Vector3i const& v) : x(v[0]), y(v[1]), z(v[2]) {}
  EitherVec3iOrDim3(dim3 const& d) : x(static_cast<int>(d.x)), y(static_cast<int>(d.y)), z(static_cast<int>(d.z)) {}
  EitherVec3iOrDim3(int x, int y, int z) : x(x), y(y), z(z) {}
  int x;
  int y;
  int z;
};

/// The device properties that size a launch.
struct LaunchProperties {
  int maxThreadsPerBlock = 0;
  int maxThreadsDim[3] = {0, 0, 0};
  int warpSize = 0;
  int maxBlocksPerMultiProcessor = 0;

  /// The properties used when there is no device, or when the query of device
  /// 0 fails: 1024 threads per block, block extents 1024 x 1024 x 64, warps of
  /// 32 threads and 16 resident blocks per multiprocessor, the values of the
  /// compute capabilities 7.5 and 8.6 that this program is built for.
  static LaunchProperties fallback();
  /// Device 0's properties, queried afresh; `fallback()` without a device or
  /// when the query fails.
  static LaunchProperties ofDevice0();
};

/// Grid and block of a launch, the grid first.
struct LaunchSize {
  dim3 grid;
  dim3 block;
};

/// The grid and block for one thread per element of `extent`, from device
/// 0's properties (read on every call). Throws std::invalid_argument for an
/// extent with a zero or negative dimension, which has no launch.
LaunchSize kernelBlocks(EitherVec3iOrDim3 const& extent);
/// The same from the given properties.
LaunchSize kernelBlocks(EitherVec3iOrDim3 const& extent, LaunchProperties const& properties);

}  // namespace Valdoran::CUDA::Utils
