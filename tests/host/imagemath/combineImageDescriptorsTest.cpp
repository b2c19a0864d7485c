/*
 * Checks combineImageDescriptors, which gives the descriptor of an expression's result from its
 * operands. 1 x 1 x 1 single-channel operands count as constants and do not shape the result. The
 * extent comes from the last image and the channel count from the widest one. Shift and scale are
 * dropped unless the flag keeps them, and an optional pixel type replaces the inferred one.
 */
#include "host/imagemath/combineImageDescriptors.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath::internal {
namespace {

// A 1 x 1 x 1 image of one channel, which combineImageDescriptors treats as a constant.
ImageDescriptor scalar(PixelType type) { return ImageDescriptor(type, {1, 1, 1}, 1); }

TEST(combineImageDescriptorsTest, ConstantsDoNotShapeTheResult) {
  ImageDescriptor image(PixelType::Short, {8, 6, 2}, 2);
  image.setSpacing({0.1, 0.2, 0.3});
  image.setShift(5.0);
  image.setScale(0.5);
  // The Float constant does not change the type: the result stays Short, with the image's extent,
  // channels and spacing.
  ImageDescriptor const combined = combineImageDescriptors({image, scalar(PixelType::Float)}, false, std::nullopt);
  EXPECT_EQ(combined.pixelType(), PixelType::Short);
  EXPECT_EQ(combined.dimensions(), Eigen::Vector3i(8, 6, 2));
  EXPECT_EQ(combined.channels(), 2);
  EXPECT_EQ(combined.spacing(), image.spacing());
  EXPECT_TRUE(combined.isMetric());
  // Values of expressions are true values: no storage mapping is inherited.
  EXPECT_EQ(combined.shift(), 0.0);
  EXPECT_EQ(combined.scale(), 1.0);
  // Putting the Double constant first changes nothing, because the image still sets the type.
  EXPECT_EQ(combineImageDescriptors({scalar(PixelType::Double), image}, false, std::nullopt).pixelType(),
            PixelType::Short);
}

TEST(combineImageDescriptorsTest, ExtentComesFromTheLastImageAndChannelsFromTheWidest) {
  ImageDescriptor const first(PixelType::Float, {1, 2000, 16}, 1);
  ImageDescriptor const last(PixelType::Float, {2000, 16, 1}, 2);
  ImageDescriptor const combined = combineImageDescriptors({first, last}, false, std::nullopt);
  // The last image gives 2000 x 16 x 1, and the channel count is the larger of 1 and 2.
  EXPECT_EQ(combined.dimensions(), Eigen::Vector3i(2000, 16, 1));
  EXPECT_EQ(combined.channels(), 2);
}

TEST(combineImageDescriptorsTest, OnlyConstantsGiveAConstantOfTheFirstType) {
  ImageDescriptor const combined =
      combineImageDescriptors({scalar(PixelType::Int), scalar(PixelType::Float)}, false, std::nullopt);
  EXPECT_EQ(combined.pixelType(), PixelType::Int);
  EXPECT_EQ(combined.dimensions(), Eigen::Vector3i(1, 1, 1));
  // With only constants, the first one's type wins. An empty list gives a default descriptor.
  EXPECT_EQ(combineImageDescriptors({}, false, std::nullopt), ImageDescriptor());
}

TEST(combineImageDescriptorsTest, FlagKeepsShiftAndScaleAndATypeReplacesTheType) {
  ImageDescriptor image(PixelType::Short, {4, 4, 1}, 1);
  image.setShift(2.0);
  image.setScale(4.0);
  // true keeps shift 2 and scale 4, and the given Float replaces Short.
  ImageDescriptor const kept = combineImageDescriptors({image}, true, PixelType::Float);
  EXPECT_EQ(kept.shift(), 2.0);
  EXPECT_EQ(kept.scale(), 4.0);
  EXPECT_EQ(kept.pixelType(), PixelType::Float);
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
