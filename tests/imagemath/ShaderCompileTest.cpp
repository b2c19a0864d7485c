/*
 * Composes a compute shader for each catalogued tree with `ExprShader::source`, compiles and links
 * it with `GL::Program`, and binds the tree's arguments. The number of arguments bound is checked
 * for each tree. The suite runs for each pixel type a texture can hold, with 1 or 3 slices. A
 * separate test checks which destination descriptors the shader composer accepts.
 */
#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/GlTestProgram.h"

#include "host/core/Log.h"
#include "host/imagemath/ExprShader.h"

#include <gtest/gtest.h>

#include <tuple>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// Every catalogued tree, over inputs of each pixel type that textures hold,
/// composes into a compute shader that compiles and links on the platform's
/// OpenGL, and binds its arguments without an OpenGL error.
class ShaderCompileTest : public ::testing::TestWithParam<std::tuple<PixelType, int>> {
 protected:
  // Every test in the suite needs OpenGL, so SetUp demands it before any program is built.
  void SetUp() override { VALDORAN_REQUIRE_OPENGL(); }

  // The destination has the inputs' 4 x 3 size and the same slice count, so every input covers it.
  ImageDescriptor destination(PixelType type, int channels) const {
    return ImageDescriptor(type, {4, 3, slices()}, channels);
  }
  // Inputs take their pixel type from the parameter. Destinations choose their own type.
  std::unique_ptr<SharedImage> input(int channels) const {
    return makeImage(std::get<0>(GetParam()), channels, {4, 3, slices()});
  }
  int slices() const { return std::get<1>(GetParam()); }

  /// Composes, compiles and binds `tree` for `target`; returns the number of
  /// arguments bound (-1 when the program was not built).
  int compileAndBind(internal::GlExprInterface const& tree, ImageDescriptor const& target) {
    // Compile and link errors reach the test only as logged errors, so each captured entry becomes
    // a failure that includes the shader text.
    Log::Capture log(Log::Error);
    std::string const source = internal::ExprShader::source(tree, target, false);
    auto program = GL::Program::createComputeFromSource(source);
    for (auto const& entry : log.entries()) ADD_FAILURE() << entry.message << "\nin\n" << source;
    // Returning -1 makes both the exact-count checks and the "more than zero" checks fail when no
    // program was built.
    if (!program) return -1;
    int const bound = tree.setArguments(*program, {}, "");
    // Any OpenGL error raised while binding counts as a failure, even when the count is right.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return bound;
  }
};

TEST_P(ShaderCompileTest, MixingProducts) {
  auto in = input(1);
  auto signal = makeImage(PixelType::Float, 2, {4, 3, slices()});
  using Types = Catalogue<InLeaf, SigLeaf>;
  // Leaf: texture, scale and shift, for each of the two leaves.
  EXPECT_EQ(compileAndBind(Types::mixing(InLeaf(*in), SigLeaf(*signal)), destination(PixelType::Float, 2)), 6);
  // The coordinate leaf swaps the x and y axes and declares the swapped 3 x 4 size. It still binds
  // 6 arguments, the same as the plain leaf.
  CoordSigLeaf coordinate{SigLeaf(*signal)};
  coordinate.setAxisOrder({1, 0, 2});
  coordinate.setSize({3, 4, slices()});
  EXPECT_EQ(compileAndBind(Types::mixing(InLeaf(*in), coordinate), destination(PixelType::Float, 2)), 6);
}

TEST_P(ShaderCompileTest, DecibelAndDisplayValues) {
  auto one = input(1);
  auto two = input(2);
  // The leaf's three arguments and six scalars; the display adds three more.
  EXPECT_EQ(compileAndBind(decibel(absAmplitude(InLeaf(*one))), destination(PixelType::Float, 1)), 9);
  EXPECT_EQ(compileAndBind(decibel(channelAmplitude(InLeaf(*two))), destination(PixelType::Float, 1)), 9);
  // The display stage adds three arguments: 9 + 3 = 12.
  EXPECT_EQ(compileAndBind(display(decibel(absAmplitude(InLeaf(*one)))), destination(PixelType::UChar, 1)), 12);
  EXPECT_EQ(compileAndBind(display(decibel(channelAmplitude(InLeaf(*two)))), destination(PixelType::UChar, 1)), 12);
}

TEST_P(ShaderCompileTest, MaskedValues) {
  auto one = input(1);
  auto two = input(2);
  using Types = Catalogue<InLeaf, SigLeaf>;
  // A GPU mask and a CPU-only mask must both yield a shader. Only a positive argument count is
  // required here.
  for (auto const& mask : {gpuMask(), cpuOnlyMask()}) {
    EXPECT_GT(compileAndBind(Types::maskedDecibel(InLeaf(*one), mask, absAmplitude(InLeaf(*one))),
                             destination(PixelType::Float, 1)),
              0);
    EXPECT_GT(compileAndBind(Types::maskedDecibel(InLeaf(*two), mask, channelAmplitude(InLeaf(*two))),
                             destination(PixelType::Float, 1)),
              0);
    EXPECT_GT(compileAndBind(Types::maskedDisplay(InLeaf(*one), mask, absAmplitude(InLeaf(*one))),
                             destination(PixelType::UChar, 1)),
              0);
    EXPECT_GT(compileAndBind(Types::maskedDisplay(InLeaf(*two), mask, channelAmplitude(InLeaf(*two))),
                             destination(PixelType::UChar, 1)),
              0);
  }
}

TEST_P(ShaderCompileTest, StreamNoiseAndEchoSum) {
  auto frame = input(1);
  auto echo = input(1);
  using Types = Catalogue<InLeaf, SigLeaf>;
  // The target is the frame's own descriptor, so its pixel type follows the parameter.
  ImageDescriptor const target = frame->descriptor();
  auto const noise = internal::DeviceStrategyWrapperTpl(makeNoise(*frame, NoiseType::Gaussian, 0.0f, 2.0f, 3),
                                                        DeviceStrategy::Limited);
  // The noise source, wrapped with a `Limited` strategy, binds 4 arguments.
  EXPECT_EQ(compileAndBind(noise, target), 4);
  EXPECT_EQ(compileAndBind(Types::echoSum(SigLeaf(*frame), SigLeaf(*echo)), target), 7);
}

INSTANTIATE_TEST_SUITE_P(InputTypes, ShaderCompileTest,
                         ::testing::Combine(::testing::Values(PixelType::Char, PixelType::UChar, PixelType::Short,
                                                              PixelType::UShort, PixelType::Float,
                                                              PixelType::HalfFloat),
                                            ::testing::Values(1, 3)),
                         [](auto const& info) {
                           // Each case is named by `pixelTypeName` followed by "_flat" for 1 slice
                           // or "_layered" for 3.
                           return Utils::pixelTypeName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) > 1 ? "_layered" : "_flat");
                         });

// A float destination with 4 channels and an unsigned-char destination with 1 channel are
// accepted. A 3-channel float destination and any double destination are refused.
TEST(ExprShaderDestinationTest, WritableDestinationsHaveImageFormats) {
  EXPECT_TRUE(internal::ExprShader::supportsDestination(ImageDescriptor(PixelType::Float, {2, 2, 1}, 4)));
  EXPECT_TRUE(internal::ExprShader::supportsDestination(ImageDescriptor(PixelType::UChar, {2, 2, 1}, 1)));
  EXPECT_FALSE(internal::ExprShader::supportsDestination(ImageDescriptor(PixelType::Float, {2, 2, 1}, 3)));
  EXPECT_FALSE(internal::ExprShader::supportsDestination(ImageDescriptor(PixelType::Double, {2, 2, 1}, 1)));
  Scalar<float> const value(1.0f);
  // Composing for a refused destination throws `std::invalid_argument` rather than returning text.
  EXPECT_THROW(internal::ExprShader::source(value, ImageDescriptor(PixelType::Double, {2, 2, 1}, 1), false),
               std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::ImageMath
