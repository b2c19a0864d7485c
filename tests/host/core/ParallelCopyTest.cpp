/*
 * Checks that parallelCopy copies every byte and writes nothing outside the destination, for sizes
 * from zero to several megabytes and when called from inside an OpenMP parallel region. It also
 * checks that TypedImage::clone gives equal elements in separate storage.
 */
#include "host/core/ParallelCopy.h"

#include "host/image/TypedImage.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Valdoran {
namespace {

std::vector<std::uint8_t> pattern(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  // Multiplying the index and shifting gives bytes that vary along the buffer, so a piece copied
  // to the wrong offset would not match.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return data;
}

/// Every byte arrives and nothing beside the destination is written, for
/// blocks copied on one thread and blocks split over the team in pieces
/// that do not divide them evenly.
TEST(ParallelCopy, CopiesEveryByteAndNothingBeyond) {
  // The sizes include zero, one, sizes just below, at and above 1 << 20, and sizes that are not a
  // multiple of it.
  for (std::size_t const bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, (std::size_t{1} << 20) - 1,
                                  std::size_t{1} << 20, (std::size_t{3} << 20) + 12345, std::size_t{7465728}}) {
    std::vector<std::uint8_t> const source = pattern(bytes);
    // 32 guard bytes of 0xA5 on each side; any write outside the destination changes one of them.
    std::vector<std::uint8_t> destination(bytes + 64, 0xA5);
    parallelCopy(destination.data() + 32, source.data(), bytes);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin() + 32)) << bytes << " bytes";
    for (std::size_t i = 0; i < 32; ++i) {
      ASSERT_EQ(destination[i], 0xA5) << bytes << " bytes: before the destination";
      ASSERT_EQ(destination[32 + bytes + i], 0xA5) << bytes << " bytes: after the destination";
    }
  }
}

TEST(ParallelCopy, CopiesFromInsideAParallelRegion) {
  std::vector<std::uint8_t> const source = pattern(std::size_t{3} << 20);
  std::vector<std::vector<std::uint8_t>> copies(4, std::vector<std::uint8_t>(source.size()));
#pragma omp parallel for num_threads(4)
  // Each of the four threads copies into its own vector while already inside a parallel team.
  for (int i = 0; i < 4; ++i) parallelCopy(copies[static_cast<std::size_t>(i)].data(), source.data(), source.size());
  for (auto const& copy : copies) EXPECT_EQ(copy, source);
}

/// A clone holds the same elements in storage of its own.
TEST(ParallelCopy, ClonedImagesHoldTheSameElementsApart) {
  ImageDescriptor const descriptor(PixelType::Short, {192, 2777, 7}, 1);
  TypedImage<short> image(descriptor);
  // Element i holds i * 7919 cut to a short, so element 0 is 0 and the rest vary.
  for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = static_cast<short>(i * 7919);
  auto const clone = image.clone();
  auto const& copy = dynamic_cast<TypedImage<short> const&>(*clone);
  ASSERT_EQ(copy.descriptor(), descriptor);
  EXPECT_TRUE(std::equal(image.pointer(), image.pointer() + image.size(), copy.pointer()));
  image.pointer()[0] = 1;
  // Element 0 was 0 in both images; after the original is set to 1, the clone must still read 0.
  EXPECT_EQ(copy.pointer()[0], 0) << "the clone's storage is its own";
  // The last element of a freshly built image must read 0.
  EXPECT_EQ(TypedImage<short>(descriptor).pointer()[descriptor.elementCount() - 1], 0) << "new images are zero-filled";
}

}  // namespace
}  // namespace Valdoran
