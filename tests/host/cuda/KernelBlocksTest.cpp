/*
 * Checks that kernelBlocks picks a block shape and a grid for a 3D extent under given device
 * limits. A parameterised table covers chosen cases, and separate tests cover rejection of empty
 * or negative extents, the dim3 overload with fallback limits, and the fallback limits themselves.
 */
#include "host/cuda/KernelBlocks.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Valdoran::CUDA::Utils {
namespace {

// Only the threads per block and blocks per multiprocessor vary between cases. The per-axis limits
// (1024, 1024, 64) and the warp size of 32 stay fixed.
LaunchProperties properties(int threads, int blocksPerMultiprocessor) {
  LaunchProperties p;
  p.maxThreadsPerBlock = threads;
  p.maxThreadsDim[0] = 1024;
  p.maxThreadsDim[1] = 1024;
  p.maxThreadsDim[2] = 64;
  p.warpSize = 32;
  p.maxBlocksPerMultiProcessor = blocksPerMultiprocessor;
  return p;
}

// One table row: the device limits (threads, B), the extent to cover, and the expected block and
// grid per axis.
struct Case {
  int threads;
  int B;
  int extent[3];
  unsigned block[3];
  unsigned grid[3];
};

class KernelBlocksTable : public ::testing::TestWithParam<Case> {};

TEST_P(KernelBlocksTable, GivesBlockAndGrid) {
  Case const c = GetParam();
  LaunchSize const size = kernelBlocks({c.extent[0], c.extent[1], c.extent[2]}, properties(c.threads, c.B));
  EXPECT_EQ(size.block.x, c.block[0]);
  EXPECT_EQ(size.block.y, c.block[1]);
  EXPECT_EQ(size.block.z, c.block[2]);
  EXPECT_EQ(size.grid.x, c.grid[0]);
  EXPECT_EQ(size.grid.y, c.grid[1]);
  EXPECT_EQ(size.grid.z, c.grid[2]);
}

// Each row's grid times block covers the extent. For 512x512, 32x32 blocks in a 16x16 grid give
// exactly 512. For 1000x1x1, 64 * 16 = 1024 and 32 * 32 = 1024 both reach 1000. For {7, 7, 7},
// 8x4x1 blocks in a 1x2x7 grid give 8x8x7.
INSTANTIATE_TEST_SUITE_P(DeviceProperties, KernelBlocksTable,
                         ::testing::Values(Case{1024, 16, {512, 512, 1}, {32, 32, 1}, {16, 16, 1}},
                                           Case{1024, 16, {128, 2048, 1}, {8, 128, 1}, {16, 16, 1}},
                                           Case{1024, 16, {1000, 1, 1}, {64, 1, 1}, {16, 1, 1}},
                                           Case{1024, 32, {1000, 1, 1}, {32, 1, 1}, {32, 1, 1}},
                                           Case{1024, 16, {64, 2000, 10}, {32, 16, 2}, {2, 125, 5}},
                                           Case{1024, 16, {7, 7, 7}, {8, 4, 1}, {1, 2, 7}},
                                           Case{1024, 16, {33, 1, 1}, {32, 1, 1}, {2, 1, 1}},
                                           Case{1024, 16, {2, 2, 100}, {2, 2, 8}, {1, 1, 13}},
                                           Case{1024, 16, {3, 5, 1}, {3, 5, 1}, {1, 1, 1}},
                                           // 768 threads: divisible by 3, so the target is 256.
                                           Case{768, 16, {512, 512, 1}, {16, 16, 1}, {32, 32, 1}}));

TEST(KernelBlocks, RefusesAnEmptyExtent) {
  // A zero on any axis, or a negative width, is refused.
  for (auto extent : {Eigen::Vector3i(0, 4, 1), Eigen::Vector3i(4, 0, 1), Eigen::Vector3i(4, 4, 0), Eigen::Vector3i(-1, 4, 1)})
    EXPECT_THROW(kernelBlocks(extent, LaunchProperties::fallback()), std::invalid_argument) << extent.transpose();
}

TEST(KernelBlocks, AcceptsDim3AndCoversTheExtent) {
  // No properties are passed here, so only coverage and the 1024-thread block bound are asserted,
  // not exact shapes.
  LaunchSize const size = kernelBlocks(dim3(300, 7, 3));
  EXPECT_GE(size.grid.x * size.block.x, 300u);
  EXPECT_GE(size.grid.y * size.block.y, 7u);
  EXPECT_GE(size.grid.z * size.block.z, 3u);
  EXPECT_LE(size.block.x * size.block.y * size.block.z, 1024u);
}

// These limits are also the fallback that RefusesAnEmptyExtent passes.
TEST(KernelBlocks, FallbackPropertiesAreThoseOfTheBuiltArchitectures) {
  LaunchProperties const p = LaunchProperties::fallback();
  EXPECT_EQ(p.maxThreadsPerBlock, 1024);
  EXPECT_EQ(p.maxThreadsDim[2], 64);
  EXPECT_EQ(p.warpSize, 32);
  EXPECT_EQ(p.maxBlocksPerMultiProcessor, 16);
}

}  // namespace
}  // namespace Valdoran::CUDA::Utils
