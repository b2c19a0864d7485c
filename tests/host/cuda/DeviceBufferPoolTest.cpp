#include "host/cuda/DeviceBufferPool.h"

#include "host/cuda/DeviceBufferImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace Valdoran::CUDA {
namespace {

ImageDescriptor floats(int width, int height) { return ImageDescriptor(PixelType::Float, {width, height, 1}, 1); }

TEST(DeviceBufferPool, KeepsMemoryForImagesOfTheSameSizeWhileAGuardLives) {
  void* first = nullptr;
  {
    DeviceBufferPool::ActivationGuard const guard;
    EXPECT_TRUE(DeviceBufferPool::isActive());
    auto image = std::make_unique<DeviceBufferImage>(floats(64, 32));
    first = image->data();
    image.reset();
    EXPECT_EQ(DeviceBufferPool::keptBytes(), 64u * 32u * 4u);

    DeviceBufferImage const other(floats(32, 32));  // another size: new memory
    EXPECT_NE(other.data(), first);
    DeviceBufferImage const same(floats(32, 64));  // the same byte size: the kept memory
    EXPECT_EQ(same.data(), first);
    EXPECT_EQ(DeviceBufferPool::keptBytes(), 0u);
  }
  // The last guard frees what was kept.
  EXPECT_FALSE(DeviceBufferPool::isActive());
  EXPECT_EQ(DeviceBufferPool::keptBytes(), 0u);
}

TEST(DeviceBufferPool, KeepsNothingWithoutAGuardOrBeyondItsBound) {
  { DeviceBufferImage const image(floats(16, 16)); }
  EXPECT_EQ(DeviceBufferPool::keptBytes(), 0u);

  DeviceBufferPool::ActivationGuard const outer;
  {
    DeviceBufferPool::ActivationGuard const inner;
    DeviceBufferPool::release(DeviceBufferPool::allocate(DeviceBufferPool::MaxKeptBytes, false),
                              DeviceBufferPool::MaxKeptBytes, false);
    EXPECT_EQ(DeviceBufferPool::keptBytes(), DeviceBufferPool::MaxKeptBytes);
    { DeviceBufferImage const image(floats(16, 16)); }  // no room left: freed
    EXPECT_EQ(DeviceBufferPool::keptBytes(), DeviceBufferPool::MaxKeptBytes);
  }
  // Another guard still lives: the memory stays kept.
  EXPECT_EQ(DeviceBufferPool::keptBytes(), DeviceBufferPool::MaxKeptBytes);
  void* reused = DeviceBufferPool::allocate(DeviceBufferPool::MaxKeptBytes, false);
  EXPECT_EQ(DeviceBufferPool::keptBytes(), 0u);
  DeviceBufferPool::release(reused, DeviceBufferPool::MaxKeptBytes, false);
}

TEST(DeviceBufferPool, HostMemoryOfEverySizeIsWholeAndAlignedLikeDeviceMemory) {
  // Small buffers and buffers of large pages (2 MiB and beyond) alike.
  std::size_t const sizes[] = {1, 300, (std::size_t{2} << 20) - 1, std::size_t{2} << 20, (std::size_t{5} << 20) + 3};
  for (std::size_t bytes : sizes) {
    void* data = DeviceBufferPool::allocate(bytes, false);
    ASSERT_NE(data, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 256, 0u) << bytes;
    std::memset(data, 0x5a, bytes);  // all of it writable (the sanitizers' builds check)
    DeviceBufferPool::release(data, bytes, false);
  }
}

}  // namespace
}  // namespace Valdoran::CUDA
