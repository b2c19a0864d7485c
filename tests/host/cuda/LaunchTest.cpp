/*
 * Checks that runOnHost calls a kernel-like callable once for every thread index of grid times
 * block. It also checks that it returns the same configuration error a device launch gives for
 * oversized blocks or an empty grid.
 */
#include "host/cuda/HostLaunch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace Valdoran::CUDA {
namespace {

TEST(RunOnHost, VisitsEveryThreadOfTheGridOnce) {
  // A 3x2x2 grid of 4x3x2 blocks covers 12x6x4 global indices.
  dim3 const grid(3, 2, 2);
  dim3 const block(4, 3, 2);
  int const width = 12, height = 6, depth = 4;
  // Atomic counters keep the count correct even if runOnHost calls the callable from several
  // threads at once.
  std::vector<std::atomic<int>> visits(width * height * depth);
  ASSERT_EQ(runOnHost(grid, block,
                      [&](uint3 t) {
                        ASSERT_LT(t.x, 12u);
                        ASSERT_LT(t.y, 6u);
                        ASSERT_LT(t.z, 4u);
                        // The flat index runs x fastest, then y, then z, matching the 12x6x4
                        // extent.
                        ++visits[(t.z * height + t.y) * width + t.x];
                      }),
            cudaSuccess);
  for (auto const& v : visits) EXPECT_EQ(v.load(), 1);
}

TEST(RunOnHost, RefusesWhatADeviceRefuses) {
  auto nothing = [](uint3) {};
  EXPECT_EQ(runOnHost(dim3(1, 1, 1), dim3(1024, 2, 1), nothing), cudaErrorInvalidConfiguration);
  EXPECT_EQ(runOnHost(dim3(1, 1, 1), dim3(1, 1, 65), nothing), cudaErrorInvalidConfiguration);
  EXPECT_EQ(runOnHost(dim3(0, 1, 1), dim3(32, 1, 1), nothing), cudaErrorInvalidConfiguration);
  EXPECT_EQ(runOnHost(dim3(1, 1, 1), dim3(1024, 1, 1), nothing), cudaSuccess);
}

}  // namespace
}  // namespace Valdoran::CUDA
