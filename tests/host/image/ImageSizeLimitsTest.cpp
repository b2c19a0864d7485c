/*
 * Tests ImageSizeLimits::problem against a table of sizes below, at and beyond its limits: 16384
 * pixels per axis and 2^28 elements counting channels. Each refusal comes with a text that names
 * the size.
 */
#include "host/image/ImageSizeLimits.h"

#include <gtest/gtest.h>

#include <limits>

namespace Valdoran {
namespace {

TEST(ImageSizeLimits, AcceptsImagesUpToTheLimitsAndNamesTheSizeBeyond) {
  struct Case {
    double width, height, slices;
    int channels;
    char const* problem;  // null: accepted
  };
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // 16384 x 8192 x 2 is exactly 268435456 elements and passes, while 16384 x 16384 x 2 is twice
  // that. NaN counts as empty, and infinity as too long.
  Case const cases[] = {
      {1, 1, 1, 1, nullptr},
      {16384, 16384, 1, 1, nullptr},
      {16384, 8192, 1, 2, nullptr},  // exactly 2^28 elements
      {16385, 1, 1, 1, "an image of 16385 x 1 x 1 pixels with 1 channel exceeds 16384 pixels along an axis"},
      {1, 1, 1e8, 1, "an image of 1 x 1 x 100000000 pixels with 1 channel exceeds 16384 pixels along an axis"},
      {16384, 16384, 1, 2, "an image of 16384 x 16384 x 1 pixels with 2 channels has 536870912 elements, more than "
                           "268435456"},
      {0, 5, 1, 1, "an image of 0 x 5 x 1 pixels with 1 channel is empty"},
      {5, 5, 1, 0, "an image of 5 x 5 x 1 pixels with 0 channels is empty"},
      {nan, 5, 1, 1, "an image of nan x 5 x 1 pixels with 1 channel is empty"},
      {5, nan, 1, 1, "an image of 5 x nan x 1 pixels with 1 channel is empty"},
      {5, std::numeric_limits<double>::infinity(), 1, 1,
       "an image of 5 x inf x 1 pixels with 1 channel exceeds 16384 pixels along an axis"},
  };
  for (auto const& c : cases) {
    auto const problem = ImageSizeLimits::problem(c.width, c.height, c.slices, c.channels);
    if (c.problem) {
      // value_or turns a wrong acceptance into a readable failure instead of reading an empty
      // optional.
      EXPECT_EQ(problem.value_or("accepted"), c.problem);
    } else {
      // The message is built only when the check fails, which is exactly when problem holds a
      // value.
      EXPECT_FALSE(problem) << *problem;
    }
  }
}

}  // namespace
}  // namespace Valdoran
