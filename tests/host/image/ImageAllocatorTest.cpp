#include "host/image/ImageAllocator.h"

#include "host/cuda/DeviceBufferPool.h"
#include "host/image/TypedImage.h"

#include <gtest/gtest.h>

#include <optional>

namespace Valdoran {
namespace {

/// While pooling is active, a frame-sized image takes the storage that the
/// last one of its size gave back; small images, and images made while no
/// pooling is active, keep nothing back.
TEST(ImageAllocator, FrameSizedStorageIsReusedWhilePoolingIsActive) {
  ImageDescriptor const frame(PixelType::Short, {192, 2777, 7}, 1);
  ImageDescriptor const small(PixelType::Short, {16, 16, 1}, 1);
  ASSERT_FALSE(CUDA::DeviceBufferPool::isActive());
  {
    TypedImage<short> const image(frame);
  }
  EXPECT_EQ(CUDA::DeviceBufferPool::keptBytes(), 0u) << "nothing is kept without pooling";

  std::optional<CUDA::DeviceBufferPool::ActivationGuard> pooling(std::in_place);
  {
    TypedImage<short> image(frame);
    image.pointer()[image.size() - 1] = 7;
    auto const copy = image.clone();  // a second block, given back first
  }
  EXPECT_EQ(CUDA::DeviceBufferPool::keptBytes(), 2 * frame.byteSize());
  {
    TypedImage<short> const image(frame);
    EXPECT_EQ(CUDA::DeviceBufferPool::keptBytes(), frame.byteSize()) << "a kept block was taken";
    EXPECT_EQ(image.pointer()[image.size() - 1], 0) << "new images are zero-filled, also in kept storage";
    TypedImage<short> const tiny(small);
  }
  EXPECT_EQ(CUDA::DeviceBufferPool::keptBytes(), 2 * frame.byteSize()) << "small images keep nothing back";
  pooling.reset();
  EXPECT_EQ(CUDA::DeviceBufferPool::keptBytes(), 0u) << "the kept storage is freed with the last guard";
}

}  // namespace
}  // namespace Valdoran
