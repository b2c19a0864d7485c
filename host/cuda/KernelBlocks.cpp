/*
 * Picks a block and grid for a 3-D extent. Blocks start at one thread and double along the axis
 * with the most remaining extent until enough threads run, and the grid covers the extent by
 * ceiling division. Limits come from device 0, or from fixed values when there is no device or the
 * query fails.
 */
#include "KernelBlocks.h"

#include "Device.h"
#include "Utils.h"

#include <stdexcept>
#include <string>

namespace Valdoran::CUDA::Utils {
namespace {

/// The axis to grow among those whose block can double and whose remaining
/// extent is positive (and even, when `evenOnly`): the largest remaining
/// extent, the earlier axis on ties; -1 when there is none.
int axisToGrow(int const block[3], int const remaining[3], int const maxDim[3], bool evenOnly) {
  int best = -1;
  for (int axis = 0; axis < 3; ++axis) {
    bool eligible = remaining[axis] > 0 && 2 * block[axis] <= maxDim[axis] && (!evenOnly || remaining[axis] % 2 == 0);
    if (eligible && (best < 0 || remaining[axis] > remaining[best])) best = axis;
  }
  return best;
}

}  // namespace

LaunchProperties LaunchProperties::fallback() {
  LaunchProperties p;
  p.maxThreadsPerBlock = 1024;
  p.maxThreadsDim[0] = 1024;
  p.maxThreadsDim[1] = 1024;
  p.maxThreadsDim[2] = 64;
  p.warpSize = 32;
  p.maxBlocksPerMultiProcessor = 16;
  return p;
}

LaunchProperties LaunchProperties::ofDevice0() {
  if (!hasDevice()) return fallback();
  cudaDeviceProp device{};
  // A failed query is printed and cleared so that it does not surface at a later CUDA call.
  if (printError(cudaGetDeviceProperties(&device, 0), "querying the properties of device 0")) {
    clearError();
    return fallback();
  }
  LaunchProperties p;
  p.maxThreadsPerBlock = device.maxThreadsPerBlock;
  for (int i = 0; i < 3; ++i) p.maxThreadsDim[i] = device.maxThreadsDim[i];
  p.warpSize = device.warpSize;
  p.maxBlocksPerMultiProcessor = device.maxBlocksPerMultiProcessor;
  return p;
}

LaunchSize kernelBlocks(EitherVec3iOrDim3 const& extent) { return kernelBlocks(extent, LaunchProperties::ofDevice0()); }

LaunchSize kernelBlocks(EitherVec3iOrDim3 const& extent, LaunchProperties const& p) {
  int const X = extent.x, Y = extent.y, Z = extent.z;
  if (X <= 0 || Y <= 0 || Z <= 0)
    throw std::invalid_argument("No launch for an empty extent " + std::to_string(X) + " x " + std::to_string(Y) +
                                " x " + std::to_string(Z));

  int const T = p.maxThreadsPerBlock;
  int const W = p.warpSize;
  int const B = p.maxBlocksPerMultiProcessor;
  int const L = T % 3 == 0 ? T / 3 : T;

  int b[3] = {1, 1, 1};
  // The element count is compared in 64 bits: a large extent overflows 32.
  long long const elements = static_cast<long long>(X) * Y * Z;
  // An extent of at most one warp becomes a single block: 4 x 4 x 1 gives block 4 x 4 x 1 and grid
  // 1 x 1 x 1.
  if (W >= elements) {
    b[0] = X;
    b[1] = Y;
    b[2] = Z;
  } else {
    int r[3] = {X, Y, Z};
    auto threads = [&] { return b[0] * b[1] * b[2]; };
    auto remaining = [&] { return static_cast<long long>(r[0]) * r[1] * r[2]; };
    // Grows until the block reaches L threads or at most B blocks remain, and, where axes allow,
    // until it holds a warp. With T 1024, W 32, B 16 and extent 100 x 1 x 1, x doubles to 2 and 4
    // (remaining 50, 25), then with an odd remainder to 8, 16 and 32 (13, 7, 4), and stops.
    while ((threads() < L && remaining() > B) || threads() < W) {
      int axis = axisToGrow(b, r, p.maxThreadsDim, true);
      if (axis >= 0) {
        b[axis] *= 2;
        r[axis] /= 2;
        continue;
      }
      axis = axisToGrow(b, r, p.maxThreadsDim, false);
      if (axis < 0) break;
      b[axis] *= 2;
      r[axis] = (r[axis] + 1) / 2;
    }
  }
  LaunchSize size;
  size.block = dim3(b[0], b[1], b[2]);
  // Ceiling division: 100 with block 32 gives 99 / 32 + 1 = 4 blocks.
  size.grid = dim3((X - 1) / b[0] + 1, (Y - 1) / b[1] + 1, (Z - 1) / b[2] + 1);
  return size;
}

}  // namespace Valdoran::CUDA::Utils
