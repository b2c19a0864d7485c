/*
 * Checks that a default AlignedBox is empty, grows to the bounds of the points added to it, and
 * equals a box whose minimum exceeds its maximum.
 */
#include "host/core/geometry/AlignedBox.h"

#include <gtest/gtest.h>

namespace Valdoran::Geometry {
namespace {

TEST(AlignedBox, DefaultIsEmptyAndGrowsAroundPoints) {
  AlignedBox box;
  EXPECT_TRUE(box.isEmpty());
  EXPECT_EQ(box.extent(), Eigen::Vector3d::Zero());
  EXPECT_FALSE(box.contains(Eigen::Vector3d::Zero()));
  // Two-dimensional points extend the box with z = 0.
  box.extend(Eigen::Vector2d(-20, 0));
  box.extend(Eigen::Vector2d(20, 60.1));
  EXPECT_FALSE(box.isEmpty());
  EXPECT_EQ(box.extent(), Eigen::Vector3d(40, 60.1, 0));
  EXPECT_EQ(box.center(), Eigen::Vector3d(0, 30.05, 0));
  EXPECT_DOUBLE_EQ(box.height(), 60.1);
  EXPECT_TRUE(box.contains({20, 60.1, 0}));
  EXPECT_FALSE(box.contains({20.1, 0, 0}));
  EXPECT_EQ(box, AlignedBox({-20, 0, 0}, {20, 60.1, 0}));
  // A minimum above the maximum counts as empty, so it equals the default box.
  EXPECT_EQ(AlignedBox(), AlignedBox({1, 1, 1}, {0, 0, 0}));
}

}  // namespace
}  // namespace Valdoran::Geometry
