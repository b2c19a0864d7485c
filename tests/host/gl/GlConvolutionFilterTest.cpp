/*
 * Checks GlConvolutionFilter, a one-axis convolution that runs both on textures through OpenGL and
 * on memory images. Both paths are compared against a direct double-precision sum over the taps
 * that fall inside the input. Further checks cover edge handling without renormalisation, rounding
 * and saturation into short outputs, and the choice of path for SharedImage inputs. The rest
 * covers kernel validation, keeping the previous kernel on refusal, normalisation, and errors
 * logged for a missing kernel or mismatched extents.
 */
#include "GlTestSupport.h"

#include "host/core/Log.h"
#include "host/gl/GlConvolutionFilter.h"
#include "host/gl/GlImage.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Valdoran {
namespace {

using GL::Testing::GlTest;

/// Taps laid along `axis`.
TypedImage<float> kernel(std::vector<float> const& taps, int axis) {
  // The extent is 1 on every axis except `axis`. For example, 3 taps on axis 2 give a 1x1x3 image.
  Eigen::Vector3i size(1, 1, 1);
  size[axis] = static_cast<int>(taps.size());
  TypedImage<float> image(ImageDescriptor(PixelType::Float, size, 1));
  std::copy(taps.begin(), taps.end(), image.pointer());
  return image;
}

TypedImage<float> ramp(Eigen::Vector3i const& size, int channels) {
  TypedImage<float> image(ImageDescriptor(PixelType::Float, size, channels));
  // The values vary irregularly with the flat index, so shifting or reversing the taps changes the
  // sums.
  for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = std::sin(0.37f * i) * 10.0f + 0.25f * (i % 7);
  return image;
}

template <typename T>
TypedImage<T> readBack(GlImage const& image) {
  // toMem downloads the texture. The reference dynamic_cast throws std::bad_cast if the pixel type
  // is not T, and the result is copied out.
  return dynamic_cast<TypedImage<T>&>(*image.toMem());
}

/// The convolution written out directly, in double.
double expected(TypedImage<float> const& in, std::vector<float> const& taps, int axis, int x, int y, int z, int c) {
  Eigen::Vector3i const p(x, y, z);
  // h is the centre offset: with 5 taps h = 2, so tap j weighs the sample at p + j - 2. Tap 0 thus
  // multiplies the sample two steps before p.
  int const h = static_cast<int>(taps.size()) / 2;
  double sum = 0.0;
  for (int j = 0; j < static_cast<int>(taps.size()); ++j) {
    Eigen::Vector3i q = p;
    q[axis] += j - h;
    // Samples outside the input contribute nothing, which matches the filter's treatment of them
    // as zero.
    if (q[axis] < 0 || q[axis] >= in.descriptor().dimensions()[axis]) continue;
    sum += taps[static_cast<std::size_t>(j)] * static_cast<double>(in.at(q.x(), q.y(), q.z(), c));
  }
  return sum;
}

struct AxisCase {
  int axis;
  Eigen::Vector3i size;
};

class GlConvolutionFilterAxes : public GlTest, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(GlConvolutionFilterAxes, OpenGlAndCpuAgreeWithTheSumOverTapsInsideTheInput) {
  AxisCase const c = GetParam();
  // The taps are asymmetric so that a reversed tap order would fail the comparison.
  std::vector<float> const taps = {0.5f, -1.0f, 2.0f, 0.25f, 1.5f};
  TypedImage<float> const input = ramp(c.size, 2);
  GlConvolutionFilter filter;
  filter.setKernel(kernel(taps, c.axis));
  EXPECT_EQ(filter.axis(), c.axis);

  GlImage const inputTexture(input.descriptor(), input.data());
  GlImage outputTexture(input.descriptor());
  ASSERT_TRUE(filter.apply(inputTexture, outputTexture));
  TypedImage<float> const gl = readBack<float>(outputTexture);
  TypedImage<float> cpu(input.descriptor());
  ASSERT_TRUE(filter.apply(input, cpu));

  ImageDescriptor const& d = input.descriptor();
  for (int z = 0; z < d.slices(); ++z)
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x)
        for (int ch = 0; ch < 2; ++ch) {
          double const want = expected(input, taps, c.axis, x, y, z, ch);
          // The CPU result is checked against the double reference, and the OpenGL result against
          // the CPU one, both within 1e-4.
          ASSERT_NEAR(cpu.at(x, y, z, ch), want, 1e-4) << x << "," << y << "," << z << "," << ch;
          ASSERT_NEAR(gl.at(x, y, z, ch), cpu.at(x, y, z, ch), 1e-4) << x << "," << y << "," << z << "," << ch;
        }
}

// The cases cover each axis, including a 3-slice image filtered along y and a 7-slice image
// filtered along z.
INSTANTIATE_TEST_SUITE_P(EveryAxis, GlConvolutionFilterAxes,
                         ::testing::Values(AxisCase{0, {9, 3, 1}}, AxisCase{1, {3, 11, 1}}, AxisCase{1, {4, 6, 3}},
                                           AxisCase{2, {3, 2, 7}}));

TEST_F(GlTest, ConvolutionCountsSamplesOutsideAsZeroWithoutRenormalising) {
  TypedImage<float> impulse(ImageDescriptor(PixelType::Float, {1, 5, 1}, 1));
  impulse.at(0, 0) = 1.0f;
  impulse.at(0, 4) = 10.0f;
  GlConvolutionFilter filter;
  filter.setKernel(kernel({1.0f, 2.0f, 3.0f}, 1));
  TypedImage<float> out(impulse.descriptor());
  // The input is 1 at row 0 and 10 at row 4. Row 0: 2*1 + 3*0 = 2, with its row -1 outside. Row 1:
  // 1*1 = 1. Row 2: 0. Row 3: 3*10 = 30. Row 4: 2*10 = 20, with row 5 outside.
  ASSERT_TRUE(filter.apply(impulse, out));
  // out(i) = 1 in(i - 1) + 2 in(i) + 3 in(i + 1)
  EXPECT_EQ(out.at(0, 0), 2.0f);
  EXPECT_EQ(out.at(0, 1), 1.0f);
  EXPECT_EQ(out.at(0, 2), 0.0f);
  EXPECT_EQ(out.at(0, 3), 30.0f);
  EXPECT_EQ(out.at(0, 4), 20.0f);
}

TEST_F(GlTest, IntegerOutputsAreRoundedHalfAwayFromZeroAndLimitedOnBothPaths) {
  std::vector<float> const values = {2.5f, -2.5f, 1.49f, 40000.0f, -40000.0f, std::numeric_limits<float>::quiet_NaN()};
  // 2.5 and -2.5 round away from zero to 3 and -3, and 1.49 gives 1. Plus and minus 40000 saturate
  // to the short range, and NaN is stored as -32768.
  std::vector<short> const stored = {3, -3, 1, 32767, -32768, -32768};
  TypedImage<float> input(ImageDescriptor(PixelType::Float, {static_cast<int>(values.size()), 1, 1}, 1));
  std::copy(values.begin(), values.end(), input.pointer());
  GlConvolutionFilter filter;
  // A single tap of 1 makes the filter an identity, so only the float-to-short conversion is
  // tested.
  filter.setKernel(kernel({1.0f}, 1));

  ImageDescriptor shorts = input.descriptor();
  shorts.setPixelType(PixelType::Short);
  TypedImage<short> cpu(shorts);
  ASSERT_TRUE(filter.apply(input, cpu));
  GlImage const inputTexture(input.descriptor(), input.data());
  // Both paths get a short-typed output from the same float input, so their conversions are
  // compared directly.
  GlImage outputTexture(shorts);
  ASSERT_TRUE(filter.apply(inputTexture, outputTexture));
  TypedImage<short> const gl = readBack<short>(outputTexture);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(cpu.pointer()[i], stored[i]) << values[i];
    EXPECT_EQ(gl.pointer()[i], stored[i]) << values[i];
  }
}

TEST_F(GlTest, SharedImagesAreFilteredWhereTheirCurrentFormIs) {
  TypedImage<float> const input = ramp({3, 8, 1}, 1);
  GlConvolutionFilter filter;
  filter.setKernel(kernel({0.25f, 0.5f, 0.25f}, 1));

  // Input and output both hold only a GlImage, so the output is expected to keep an OpenGL
  // representation after filtering.
  SharedImage texture(std::shared_ptr<Image>(std::make_shared<GlImage>(input.descriptor(), input.data())));
  SharedImage onGl(std::shared_ptr<Image>(std::make_shared<GlImage>(input.descriptor())));
  ASSERT_TRUE(filter.apply(texture, onGl));
  EXPECT_TRUE(onGl.currentRepresentation<GlImage>());

  SharedImage memory{TypedImage<float>(input)};
  // This output starts from a bare descriptor and the input is in memory, so the filter is
  // expected to leave no GlImage representation.
  SharedImage onCpu(input.descriptor());
  ASSERT_TRUE(filter.apply(memory, onCpu));
  EXPECT_FALSE(onCpu.currentRepresentation<GlImage>());

  // mem() yields memory images for both outputs, so the OpenGL and CPU results can be compared
  // element by element.
  auto const* a = dynamic_cast<TypedImage<float> const*>(onGl.mem());
  auto const* b = dynamic_cast<TypedImage<float> const*>(onCpu.mem());
  ASSERT_TRUE(a && b);
  for (std::size_t i = 0; i < a->size(); ++i) EXPECT_NEAR(a->pointer()[i], b->pointer()[i], 1e-5) << i;
}

TEST(GlConvolutionFilter, RefusesKernelsOfSeveralAxesOrChannelsAndKeepsThePreviousOne) {
  GlConvolutionFilter filter;
  filter.setKernel(kernel({1.0f, 2.0f, 1.0f}, 2));
  // A 3x3 kernel spans two axes, and a 3x1 kernel with two channels has too many channels; both
  // are refused.
  EXPECT_THROW(filter.setKernel(TypedImage<float>(ImageDescriptor(PixelType::Float, {3, 3, 1}, 1))),
               std::invalid_argument);
  EXPECT_THROW(filter.setKernel(TypedImage<float>(ImageDescriptor(PixelType::Float, {3, 1, 1}, 2))),
               std::invalid_argument);
  // After both refusals the axis and taps are still those of the 1-2-1 kernel along z.
  EXPECT_EQ(filter.axis(), 2);
  EXPECT_EQ(filter.taps(), (std::vector<float>{1.0f, 2.0f, 1.0f}));
}

TEST(GlConvolutionFilter, NormalisedKernelsSumToOne) {
  // With normalisation on, the taps 1, 1, 2 sum to 4 and become 0.25, 0.25, 0.5.
  GlConvolutionFilter filter(true);
  filter.setKernel(kernel({1.0f, 1.0f, 2.0f}, 0));
  EXPECT_EQ(filter.taps(), (std::vector<float>{0.25f, 0.25f, 0.5f}));
}

TEST(GlConvolutionFilter, ReportsAMissingKernelAndDifferingExtents) {
  // Log::Capture records the messages logged while it lives, so the errors below can be looked up
  // by text and source.
  Log::Capture log;
  TypedImage<float> const input(ImageDescriptor(PixelType::Float, {4, 4, 1}, 1));
  TypedImage<float> output(input.descriptor());
  GlConvolutionFilter filter;
  EXPECT_FALSE(filter.apply(input, output));
  EXPECT_TRUE(log.contains(Log::Error, "No convolution kernel set", "GlConvolutionFilter"));
  filter.setKernel(kernel({1.0f}, 0));
  TypedImage<float> smaller(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  // A 4x4 input against a 4x3 output has differing extents, so apply returns false and logs the
  // error.
  EXPECT_FALSE(filter.apply(input, smaller));
  EXPECT_TRUE(log.contains(Log::Error, "Input and output extents differ", "GlConvolutionFilter"));
}

}  // namespace
}  // namespace Valdoran
