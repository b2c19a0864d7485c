/*
 * Tests createPadded and createCropped on a small ramp image whose pixel values encode their own
 * coordinates, so each expected value traces back to a source pixel. Besides the pixel values, the
 * tests check that size, spacing, shift and modality carry over, and how the translation in the
 * image matrix follows the moved centre. Impossible regions and paddings must throw.
 */
#include "host/image/ImageProcessing.h"

#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Valdoran::ImageProcessing {
namespace {

/// A 3 x 4 x 2 image of shorts, pixel (x, y, z) = 100 z + 10 y + x, 2 mm
/// apart along y.
std::unique_ptr<SharedImage> ramp() {
  ImageDescriptor d(PixelType::Short, {3, 4, 2}, 1);
  d.setSpacing({1.0, 2.0, 1.0});
  d.setShift(1.5);
  TypedImage<short> image(d);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 3; ++x) image.setValue(x, y, z, 0, static_cast<short>(100 * z + 10 * y + x));
  auto shared = std::make_unique<SharedImage>(std::move(image));
  // A modality of 4 lets the padding test check that it carries over.
  shared->setModality(4);
  return shared;
}

// Reads the first channel as a double and narrows it back to short for comparison.
short at(SharedImage const& image, int x, int y, int z) { return static_cast<short>(image.mem()->valueAsDouble(x, y, z)); }

TEST(ImageProcessing, PaddingAddsZerosOrEdgeValuesAroundTheImage) {
  auto const image = ramp();
  // One row before and three after along y make 1 + 4 + 3 = 8 rows. The true flag keeps the pixels
  // in place by shifting the matrix.
  auto const padded = createPadded(*image, Zero, {0, 1, 0}, {0, 3, 0}, true);
  ASSERT_EQ(padded->descriptor().dimensions(), Eigen::Vector3i(3, 8, 2));
  EXPECT_EQ(padded->descriptor().shift(), 1.5);
  EXPECT_EQ(padded->descriptor().spacing(), Eigen::Vector3d(1.0, 2.0, 1.0));
  EXPECT_EQ(padded->modality(), 4);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(at(*padded, x, y, z), y >= 1 && y < 5 ? 100 * z + 10 * (y - 1) + x : 0) << x << y << z;
  // The original pixels keep their place: the centre moved 1 pixel (2 mm) down.
  EXPECT_DOUBLE_EQ(padded->matrix()(1, 3), 2.0);
  // With false, the matrix is copied unchanged.
  EXPECT_EQ(createPadded(*image, Zero, {0, 1, 0}, {0, 3, 0}, false)->matrix(), image->matrix());

  // Clamp repeats edge pixels. Padded x = 0 copies x = 0, giving 20 at y = 2, and padded (3, 2, 2)
  // maps to source (2, 2, 1), giving 122.
  auto const clamped = createPadded(*image, Clamp, {1, 0, 0}, {0, 0, 1}, false);
  ASSERT_EQ(clamped->descriptor().dimensions(), Eigen::Vector3i(4, 4, 3));
  EXPECT_EQ(at(*clamped, 0, 2, 0), 20);
  EXPECT_EQ(at(*clamped, 3, 2, 2), 122);
}

TEST(ImageProcessing, CroppingKeepsTheRegionInPlace) {
  auto const image = ramp();
  // Origin (1, 1, 1) and size (2, 2, 1): cropped (0, 0, 0) is source (1, 1, 1) = 111, and cropped
  // (1, 1, 0) is source (2, 2, 1) = 122.
  auto const cropped = createCropped(*image, {1, 1, 1}, {2, 2, 1});
  ASSERT_EQ(cropped->descriptor().dimensions(), Eigen::Vector3i(2, 2, 1));
  EXPECT_EQ(at(*cropped, 0, 0, 0), 111);
  EXPECT_EQ(at(*cropped, 1, 1, 0), 122);
  // Region centre (2, 2, 1.5) against the image's (1.5, 2, 1): 0.5 mm right, 0.5 slice on.
  EXPECT_DOUBLE_EQ(cropped->matrix()(0, 3), 0.5);
  EXPECT_DOUBLE_EQ(cropped->matrix()(1, 3), 0.0);
  EXPECT_DOUBLE_EQ(cropped->matrix()(2, 3), 0.5);
}

TEST(ImageProcessing, ImpossibleRegionsAndPaddingsAreRefused) {
  auto const image = ramp();
  // Rows 0 to 4 exceed the image's 4 rows along y. The next two calls refuse a negative origin and
  // a zero width.
  EXPECT_THROW(createCropped(*image, {0, 0, 0}, {3, 5, 2}), std::out_of_range);
  EXPECT_THROW(createCropped(*image, {-1, 0, 0}, {1, 1, 1}), std::out_of_range);
  EXPECT_THROW(createCropped(*image, {0, 0, 0}, {0, 1, 1}), std::out_of_range);
  // A negative padding, an unknown mode and an oversized padding are each refused as invalid
  // arguments.
  EXPECT_THROW(createPadded(*image, Zero, {0, -1, 0}, {0, 0, 0}, true), std::invalid_argument);
  EXPECT_THROW(createPadded(*image, 5, {0, 0, 0}, {0, 0, 0}, true), std::invalid_argument);
  EXPECT_THROW(createPadded(*image, Zero, {0, 0, 0}, {0, 100000, 0}, true), std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::ImageProcessing
