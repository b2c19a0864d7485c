/*
 * Tests how ImageResamplingAlgorithm changes the y spacing of float and short images, on the CPU
 * and, with an OpenGL context made current, on GlImage inputs. The helpers build a column whose
 * sample y holds 10 y, wrap a copy of it as a GlImage, and read a result's float samples back. The
 * decimation cases run every combination of nearest or linear interpolation with the CPU or GL
 * path. The other tests cover fractional ratios, short pixels, the placement matrix, refused
 * spacings and compute over a whole set.
 */
#include "host/algorithm/ImageResamplingAlgorithm.h"
#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Valdoran {
namespace {

/// A column of n samples 0, 10, 20, ... of spacing `spacing` along y.
TypedImage<float> column(int n, double spacing = 0.5) {
  ImageDescriptor d(PixelType::Float, {1, n, 1}, 1);
  d.setSpacing(Eigen::Vector3d(1.0, spacing, 1.0));
  TypedImage<float> image(d);
  for (int y = 0; y < n; ++y) image.at(0, y) = 10.0f * y;
  return image;
}

// Puts the column's pixels into a GlImage inside a SharedImage, so processImage takes the OpenGL
// path; the decimation test checks that the result's current representation is then a GlImage.
std::shared_ptr<SharedImage> onGl(TypedImage<float> const& image) {
  return std::make_shared<SharedImage>(
      std::shared_ptr<Image>(std::make_shared<GlImage>(image.descriptor(), image.data())));
}

// A result whose memory representation is not TypedImage<float> yields an empty vector, which then
// fails the comparison with the expected values.
std::vector<float> values(SharedImage& image) {
  auto const* typed = dynamic_cast<TypedImage<float> const*>(image.mem());
  return typed ? std::vector<float>(typed->pointer(), typed->pointer() + typed->size()) : std::vector<float>();
}

// n input samples at spacing 0.5, target spacing 0.5 d, and the values expected to remain.
struct DecimationCase {
  int n;
  int d;
  std::vector<float> kept;
};

class ImageResamplingDecimation : public ::testing::TestWithParam<DecimationCase> {};

/// Whole ratios keep every d-th sample from the first, ceil(n / d) of them,
/// by either interpolation and on either path.
TEST_P(ImageResamplingDecimation, KeepsEveryDthSampleFromTheFirst) {
  DecimationCase const c = GetParam();
  ASSERT_TRUE(GL::ContextManager::get().ensureCurrent());
  TypedImage<float> const input = column(c.n);
  for (int mode : {ImageResamplingAlgorithm::Nearest, ImageResamplingAlgorithm::Linear}) {
    ImageResamplingAlgorithm resampler(nullptr);
    resampler.interpolation.setValue(mode);
    // A target of 0.5 d against the column's 0.5 makes a whole ratio of d.
    resampler.setTargetSpacing(Eigen::Vector3d(1.0, 0.5 * c.d, 1.0));
    for (bool gl : {false, true}) {
      auto image = gl ? onGl(input) : std::make_shared<SharedImage>(TypedImage<float>(input));
      auto result = resampler.processImage(*image, DataComponentList()).first;
      ASSERT_TRUE(result);
      EXPECT_EQ(result->currentRepresentation<GlImage>() != nullptr, gl);
      ImageDescriptor const d = result->descriptor();
      EXPECT_EQ(d.height(), static_cast<int>(c.kept.size()));
      EXPECT_DOUBLE_EQ(d.spacing().y(), 0.5 * c.d);
      EXPECT_EQ(values(*result), c.kept) << "mode " << mode << (gl ? " in OpenGL" : " on the CPU");
    }
  }
}

// For n = 10 and d = 3, ceil(10 / 3) = 4 samples remain, at input indices 0, 3, 6 and 9, holding
// 0, 30, 60 and 90. n = 9 keeps 3, d = 1 keeps every sample, and d = 7 on a 3-sample column keeps
// only the first.
INSTANTIATE_TEST_SUITE_P(Rule, ImageResamplingDecimation,
                         ::testing::Values(DecimationCase{10, 3, {0, 30, 60, 90}}, DecimationCase{9, 3, {0, 30, 60}},
                                           DecimationCase{4, 1, {0, 10, 20, 30}}, DecimationCase{3, 7, {0}}));

TEST(ImageResamplingAlgorithm, InterpolatesBetweenSamplesForFractionalRatiosOnBothPaths) {
  ASSERT_TRUE(GL::ContextManager::get().ensureCurrent());
  TypedImage<float> const input = column(5, 1.0);  // 0 .. 40
  ImageResamplingAlgorithm resampler(nullptr);
  resampler.setTargetSpacing(Eigen::Vector3d(1.0, 1.5, 1.0));
  // From spacing 1 to 1.5, the expected values stop at position 3, since the next position, 4.5,
  // would lie past the last sample at 4; linear gives 15 halfway between 10 and 20.
  std::vector<float> const linear = {0.0f, 15.0f, 30.0f};  // positions 0, 1.5, 3
  auto cpu = resampler.processImage(SharedImage(TypedImage<float>(input)), DataComponentList()).first;
  auto gl = resampler.processImage(*onGl(input), DataComponentList()).first;
  ASSERT_TRUE(cpu && gl);
  EXPECT_EQ(values(*cpu), linear);
  EXPECT_EQ(values(*gl), linear);

  // Only the CPU path is checked with nearest interpolation here.
  resampler.interpolation.setValue(ImageResamplingAlgorithm::Nearest);
  cpu = resampler.processImage(SharedImage(TypedImage<float>(input)), DataComponentList()).first;
  ASSERT_TRUE(cpu);
  EXPECT_EQ(values(*cpu), (std::vector<float>{0.0f, 20.0f, 30.0f}));  // 1.5 rounds up
}

// Two-channel short pixels ranging from -30000 to 24000 show whether the pixel type changes or
// values are altered. With nearest interpolation at ratio 2, each output row y must equal input
// row 2 y in both channels.
TEST(ImageResamplingAlgorithm, ShortImagesStayShortAndIntact) {
  ImageDescriptor d(PixelType::Short, {2, 6, 1}, 2);
  TypedImage<short> input(d);
  for (std::size_t i = 0; i < input.size(); ++i) input.pointer()[i] = static_cast<short>(-30000 + 9000 * (i % 7));
  ImageResamplingAlgorithm resampler(nullptr);
  resampler.interpolation.setValue(ImageResamplingAlgorithm::Nearest);
  resampler.setTargetSpacing(Eigen::Vector3d(1.0, 2.0, 1.0));
  auto result = resampler.processImage(SharedImage(TypedImage<short>(input)), DataComponentList()).first;
  ASSERT_TRUE(result);
  auto const* out = dynamic_cast<TypedImage<short> const*>(result->mem());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->descriptor().height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(out->at(x, y, 0, c), input.at(x, 2 * y, 0, c));
}

// Nine samples at 0.5 resampled to 1.5 give ratio 3. Output sample 0 lies at (0 - 1) 1.5 = -1.5 in
// its image, but input sample 0 lies at (0 - 4) 0.5 = -2, so the result's matrix must add that
// -0.5 along y on top of the (5, -2, 1) translation.
TEST(ImageResamplingAlgorithm, PlacesEveryOutputSampleWhereItsInputSampleLies) {
  TypedImage<float> const input = column(9, 0.5);
  SharedImage image{TypedImage<float>(input)};
  Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
  placement.block<3, 1>(0, 3) = Eigen::Vector3d(5.0, -2.0, 1.0);
  image.setMatrix(placement);
  // Set so the test can check that the modality carries over to the result.
  image.setModality(4);
  ImageResamplingAlgorithm resampler(nullptr);
  resampler.setTargetSpacing(Eigen::Vector3d(1.0, 1.5, 1.0));
  auto result = resampler.processImage(image, DataComponentList()).first;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->modality(), 4);
  // Sample k of n at spacing s lies at (k - (n - 1) / 2) s in its image.
  auto world = [](SharedImage const& im, int k) {
    ImageDescriptor const d = im.descriptor();
    Eigen::Vector4d p(0.0, (k - (d.height() - 1) / 2.0) * d.spacing().y(), 0.0, 1.0);
    return Eigen::Vector3d((im.matrix() * p).head<3>());
  };
  for (int i = 0; i < result->descriptor().height(); ++i)
    EXPECT_TRUE(world(*result, i).isApprox(world(image, 3 * i))) << i;
}

// Zero, negative, NaN and infinite y spacings must each give a null result and an error in the
// algorithm's log category; a fresh capture per value keeps their messages apart.
TEST(ImageResamplingAlgorithm, RefusesTargetSpacingsThatAreNotPositiveAndFinite) {
  SharedImage image{column(4)};
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Log::Capture log;
    ImageResamplingAlgorithm resampler(nullptr);
    resampler.setTargetSpacing(Eigen::Vector3d(1.0, bad, 1.0));
    EXPECT_FALSE(resampler.processImage(image, DataComponentList()).first) << bad;
    EXPECT_TRUE(log.contains(Log::Error, "Target spacing must be positive and finite", "ImageResamplingAlgorithm"));
  }
}

// compute works on the set given to the constructor. Six samples at 0.5 resampled to spacing 1
// keep 0, 20 and 40, and frame 1's timestamp must carry over. The output is handed over only once,
// so a second takeOutput is empty.
TEST(ImageResamplingAlgorithm, ComputeResamplesEveryFrameOfItsSet) {
  SharedImageSet set;
  set.add(std::make_shared<SharedImage>(column(6)));
  set.add(std::make_shared<SharedImage>(column(6)));
  set.setTimestamp(1, 42.0);
  ImageResamplingAlgorithm resampler(&set);
  resampler.setTargetSpacing(Eigen::Vector3d(1.0, 1.0, 1.0));
  resampler.compute();
  EXPECT_EQ(resampler.status(), Algorithm::Success);
  OwningDataList output = resampler.takeOutput();
  auto* result = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(values(*result->get(1)), (std::vector<float>{0.0f, 20.0f, 40.0f}));
  EXPECT_EQ(result->timestamp(1), 42.0);
  EXPECT_TRUE(resampler.takeOutput().empty());
}

}  // namespace
}  // namespace Valdoran
