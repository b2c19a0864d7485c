/*
 * Tests ConvolutionFilter1D::apply, which takes a SharedImage and an axis and returns either null
 * or a new image held as a CUDA device buffer that keeps the input's descriptor, modality and
 * matrix. Inputs are built in host memory by the helpers below, and results are read back through
 * their memory representation. The cases cover edges, identity taps, axis and type refusals with
 * their logged error, half-float storage, images that cannot reach the device, the free function's
 * checks, and the required orientation of the taps.
 */
#include "gpu/ConvolutionFilter1D.h"

#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Valdoran::US::GPU {
namespace {

/// A representation that cannot be read back into memory, so no device
/// buffer can be made from it.
class UnreadableImage : public Image {
 public:
  using Image::Image;
  // With no memory image there is nothing to copy into a device buffer, and the silent-failure
  // test depends on that.
  std::shared_ptr<MemImage> toMem() const override { return nullptr; }
};

// The taps lie along x of a width-n × 1 × 1 float image, in the order given.
TypedImage<float> taps(std::vector<float> const& values) {
  TypedImage<float> t(ImageDescriptor(PixelType::Float, Eigen::Vector3i(static_cast<int>(values.size()), 1, 1)));
  for (std::size_t j = 0; j < values.size(); ++j) t.pointer()[j] = values[j];
  return t;
}

template <typename T>
std::shared_ptr<SharedImage> image(Eigen::Vector3i const& size, std::vector<T> const& values,
                                   PixelType type = Utils::pixelTypeId<T>(), int channels = 1) {
  // The pixel type may differ from T. Here HalfFloat images are filled through float storage.
  auto memory = std::make_shared<TypedImage<T>>(ImageDescriptor(type, size, channels));
  // Copies only as many values as both sides hold, so an empty list leaves the image as it was
  // constructed.
  for (std::size_t i = 0; i < values.size() && i < memory->size(); ++i) memory->pointer()[i] = values[i];
  return std::make_shared<SharedImage>(std::static_pointer_cast<MemImage>(memory));
}

template <typename T>
std::vector<T> contents(SharedImage const& result) {
  // Returns an empty vector when the memory representation is not a TypedImage<T>, so the
  // comparison fails instead of dereferencing null.
  auto const* typed = dynamic_cast<TypedImage<T> const*>(result.mem());
  if (!typed) return {};
  return std::vector<T>(typed->pointer(), typed->pointer() + typed->size());
}

TEST(ConvolutionFilter1DTest, FiveOnesAlongXGiveTheInsideSums) {
  ConvolutionFilter1D filter(taps({1, 1, 1, 1, 1}));
  auto input = image<float>({5, 1, 1}, {1, 2, 3, 4, 5});
  input->setModality(4);
  Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
  placement(0, 3) = 12.5;
  input->setMatrix(placement);

  auto result = filter.apply(*input, 0);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->currentRepresentation<CUDA::DeviceBufferImage>());
  EXPECT_EQ(result->descriptor(), input->descriptor());
  EXPECT_EQ(result->modality(), 4);
  EXPECT_EQ(result->matrix(), placement);
  // Samples beyond the row add nothing. At x=0 the sum is 1+2+3=6, x=2 takes all five for 15, and
  // x=4 gives 3+4+5=12.
  EXPECT_EQ(contents<float>(*result), (std::vector<float>{6, 10, 15, 14, 12}));
  // The input is left as it was.
  EXPECT_EQ(contents<float>(*input), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(ConvolutionFilter1DTest, SingleUnitTapReproducesFloatAndSixteenBitImages) {
  ConvolutionFilter1D filter(taps({1.0f}));
  std::vector<float> const floats{-1.5f, 0.25f, 3e7f, -7.0f, 1e-3f, 42.0f};
  std::vector<short> const shorts{-32768, -1, 0, 1, 12345, 32767};
  for (int axis = 0; axis < 3; ++axis) {
    auto f = filter.apply(*image<float>({1, 2, 3}, floats), axis);
    auto s = filter.apply(*image<short>({1, 2, 3}, shorts), axis);
    ASSERT_TRUE(f && s) << axis;
    EXPECT_EQ(contents<float>(*f), floats) << axis;
    EXPECT_EQ(contents<short>(*s), shorts) << axis;
  }
}

TEST(ConvolutionFilter1DTest, AxisMustLieWithinTheImagesDimensionality) {
  ConvolutionFilter1D filter(taps({0.5f, 1.0f, 0.5f}));
  auto row = image<float>({4, 1, 1}, {1, 2, 3, 4});
  auto rowOfSlices = image<float>({4, 1, 3}, {});
  // A 4 × 1 × 1 row accepts only axis 0, yet the 4 × 1 × 3 image below accepts axis 1 although its
  // height is 1. The check therefore follows the image's dimension count, not each axis's extent.
  for (int axis : {1, 2, -1, 3}) {
    Log::Capture log;
    EXPECT_FALSE(filter.apply(*row, axis)) << axis;
    EXPECT_TRUE(log.contains(Log::Error, "Failed to apply convolution filter 1D")) << axis;
  }
  EXPECT_TRUE(filter.apply(*rowOfSlices, 1));
  EXPECT_TRUE(filter.apply(*rowOfSlices, 2));
}

TEST(ConvolutionFilter1DTest, RefusesImagesWithoutAKernelInstance) {
  ConvolutionFilter1D filter(taps({1.0f}));
  auto doubles = image<double>({4, 1, 1}, {1, 2, 3, 4});
  auto twoChannels = image<float>({4, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8}, PixelType::Float, 2);
  // Double pixels and two-channel floats each fail with exactly one error entry, which has an
  // empty category.
  for (auto const& input : {doubles, twoChannels}) {
    Log::Capture log;
    EXPECT_FALSE(filter.apply(*input, 0));
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Log::Error);
    EXPECT_EQ(entries[0].category, "");
    EXPECT_EQ(entries[0].message, "Failed to apply convolution filter 1D");
  }
}

TEST(ConvolutionFilter1DTest, HalfFloatImagesAreServedAsFloatWithinTheirBuffer) {
  ConvolutionFilter1D filter(taps({1.0f, 2.0f, 1.0f}));
  auto input = image<float>({3, 2, 1}, {1, 2, 3, 4, 5, 6}, PixelType::HalfFloat);
  auto device = input->sharedCustom<CUDA::DeviceBufferImage>();
  ASSERT_TRUE(device);
  // The device buffer holds 32-bit floats, which the float instance writes.
  EXPECT_EQ(device->kernelBuffer().elementSize, 4);
  EXPECT_EQ(device->byteSize(), 6 * sizeof(float));

  auto result = filter.apply(*input, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->descriptor().pixelType(), PixelType::HalfFloat);
  // Taps 1,2,1 along x over rows {1,2,3} and {4,5,6} give 4, 1+4+3=8, 8 and then 13, 4+10+6=20,
  // 17. The result keeps HalfFloat in its descriptor but reads back as float.
  EXPECT_EQ(contents<float>(*result), (std::vector<float>{4, 8, 8, 13, 20, 17}));
}

TEST(ConvolutionFilter1DTest, ImageWithoutDeviceRepresentationGivesNothingSilently) {
  ConvolutionFilter1D filter(taps({1.0f}));
  ImageDescriptor const d(PixelType::Float, Eigen::Vector3i(4, 4, 1));
  SharedImage unreadable(std::shared_ptr<Image>(std::make_shared<UnreadableImage>(d)));
  // Capturing from Warning upward shows that not even a warning is logged when no device
  // representation can be made.
  Log::Capture log(Log::Warning);
  EXPECT_FALSE(filter.apply(unreadable, 0));
  EXPECT_EQ(log.count(), 0u);
}

TEST(ConvolutionFilter1DTest, FreeFunctionRefusesMismatchedImages) {
  ImageDescriptor const a(PixelType::Float, Eigen::Vector3i(8, 4, 1));
  ImageDescriptor const b(PixelType::Float, Eigen::Vector3i(7, 4, 1));
  ImageDescriptor const shorts(PixelType::Short, Eigen::Vector3i(8, 4, 1));
  CUDA::DeviceBufferImage in(a), narrower(b), sixteenBit(shorts), floatTaps(taps({1.0f})),
      shortTaps(ImageDescriptor(PixelType::Short, Eigen::Vector3i(3, 1, 1)));
  CUDA::DeviceBufferImage out(a);
  // The output must match the input's dimensions and pixel type, and the taps must be float. Axis
  // 2 is refused on an 8 × 4 × 1 image while axis 1 passes.
  EXPECT_FALSE(convolutionFilter1D(in, narrower, floatTaps, 0));
  EXPECT_FALSE(convolutionFilter1D(in, sixteenBit, floatTaps, 0));
  EXPECT_FALSE(convolutionFilter1D(in, out, shortTaps, 0));
  EXPECT_FALSE(convolutionFilter1D(in, out, floatTaps, 2));
  EXPECT_TRUE(convolutionFilter1D(in, out, floatTaps, 1));
}

TEST(ConvolutionFilter1DTest, TapsMustLieAlongTheFirstAxis) {
  TypedImage<float> column(ImageDescriptor(PixelType::Float, Eigen::Vector3i(1, 5, 1)));
  EXPECT_THROW(ConvolutionFilter1D{column}, std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::US::GPU
