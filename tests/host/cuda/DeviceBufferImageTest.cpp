/*
 * Checks that DeviceBufferImage uploads a float image and gives it back through toMem, exposes a
 * KernelBuffer view laid out like host memory, and rejects empty extents. It also checks that
 * SharedImage builds such a buffer on the first request and reads an assigned buffer back. Whether
 * the pixels sit on a device depends on hasDevice(), so the element read is skipped when one is
 * present.
 */
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/Device.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <gtest/gtest.h>

namespace Valdoran::CUDA {
namespace {

// Gives a 5x4x3 image with interleaved channels. Flat index i holds i * 0.5, so every element is
// distinct and exact in float, and the comparisons can use plain equality.
TypedImage<float> rampImage(int channels) {
  TypedImage<float> image(ImageDescriptor(PixelType::Float, {5, 4, 3}, channels));
  for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = static_cast<float>(i) * 0.5f;
  return image;
}

TEST(DeviceBufferImage, UploadsAndDownloadsThePixels) {
  TypedImage<float> const image = rampImage(2);
  DeviceBufferImage buffer(image);
  EXPECT_EQ(buffer.descriptor(), image.descriptor());
  EXPECT_EQ(buffer.isOnDevice(), hasDevice());
  auto memory = buffer.toMem();
  ASSERT_TRUE(memory);
  auto const* typed = dynamic_cast<TypedImage<float> const*>(memory.get());
  ASSERT_TRUE(typed);
  for (std::size_t i = 0; i < image.size(); ++i) ASSERT_EQ(typed->pointer()[i], image.pointer()[i]);
}

TEST(DeviceBufferImage, KernelBufferAddressesElementsLikeTheMemoryLayout) {
  TypedImage<float> const image = rampImage(2);
  DeviceBufferImage buffer(image);
  KernelBuffer const view = buffer.kernelBuffer();
  EXPECT_EQ(view.width, 5);
  EXPECT_EQ(view.height, 4);
  EXPECT_EQ(view.depth, 3);
  // With two float channels an element is 2 * 4 = 8 bytes, and a row of 5 elements gives a pitch
  // of 5 * 8 = 40 bytes.
  EXPECT_EQ(view.elementSize, 8);
  EXPECT_EQ(view.pitch, 40u);
  EXPECT_TRUE(view.contains(4, 3, 2));
  EXPECT_FALSE(view.contains(5, 0, 0));
  // With a device the view addresses device memory, so at<float2> is only exercised on the host
  // path.
  if (hasDevice()) GTEST_SKIP() << "device memory cannot be read on the host";
  float2 const element = view.at<float2>(3, 2, 1);
  EXPECT_EQ(element.x, image.at(3, 2, 1, 0));
  EXPECT_EQ(element.y, image.at(3, 2, 1, 1));
}

TEST(DeviceBufferImage, RefusesAnInvalidDescriptor) {
  // A width of 0 makes the descriptor invalid, so construction throws.
  EXPECT_THROW(DeviceBufferImage(ImageDescriptor(PixelType::Float, {0, 4, 1})), std::invalid_argument);
}

TEST(SharedImageDeviceBuffer, IsMadeFromTheMemoryImageOnFirstRequest) {
  // The shared image starts with only a memory representation, so no device buffer exists before
  // sharedCustom is called.
  SharedImage shared(std::shared_ptr<MemImage>(std::make_shared<TypedImage<float>>(rampImage(1))));
  EXPECT_FALSE(shared.currentRepresentation<DeviceBufferImage>());
  auto buffer = shared.sharedCustom<DeviceBufferImage>();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(shared.currentRepresentation<DeviceBufferImage>().get(), buffer.get());
  EXPECT_EQ(shared.sharedCustom<DeviceBufferImage>().get(), buffer.get()) << "a second request reuses the buffer";
}

TEST(SharedImageDeviceBuffer, ReadsBackAnAssignedDeviceBuffer) {
  TypedImage<float> const image = rampImage(1);
  // The 1x1x1 descriptor given here is replaced by the 5x4x3 one of the assigned buffer, as the
  // next check shows, and mem() then downloads the pixels.
  SharedImage shared(ImageDescriptor(PixelType::Float, {1, 1, 1}));
  shared.assign(std::shared_ptr<Image>(std::make_shared<DeviceBufferImage>(image)));
  EXPECT_EQ(shared.descriptor(), image.descriptor());
  auto const* memory = dynamic_cast<TypedImage<float> const*>(shared.mem());
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->at(4, 3, 2), image.at(4, 3, 2));
}

}  // namespace
}  // namespace Valdoran::CUDA
