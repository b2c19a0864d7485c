/*
 * Tests for the noise leaf, which gives each element of the images it covers a value hashed from
 * its seed, the element's index and two scalar parameters. The seed is hashed once with pcgHash.
 * Index weights number the elements, with the channel stride rounded up to an even number. The
 * tests pin the hashes and weights, check what the leaf reports for its descriptors and follow the
 * shader call through naming; with an OpenGL context they also read back the four uniforms it
 * binds.
 */
#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/GlTestProgram.h"

#include "host/imagemath/ExprShader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using NoiseLeaf = Noise<SharedImage const, Scalar<float>, Scalar<float>>;

// Builds a leaf over one descriptor, with parameters 0 and 1.
NoiseLeaf noiseOver(ImageDescriptor const& d, int seed = 0, NoiseType type = NoiseType::Gaussian) {
  return NoiseLeaf({d}, type, Scalar<float>(0.0f), Scalar<float>(1.0f), seed);
}

TEST(NoiseTest, HashesItsSeedWithThePcgHash) {
  ImageDescriptor const d(PixelType::Float, {4, 4, 1}, 1);
  EXPECT_EQ(noiseOver(d, 0).hashedSeed(), 129708002u);
  EXPECT_EQ(noiseOver(d, 1).hashedSeed(), 2831084092u);
  EXPECT_EQ(noiseOver(d, 1).seed(), 1);
  // The element hash adds the hashed seed to the state: element 0 of seed 0
  // is 2359566543, which a uniform leaf on [0, 1] turns into 0.54937941.
  std::uint32_t const h = internal::pcgHash(0u, 129708002u + 2891336453u);
  EXPECT_EQ(h, 2359566543u);
  // The factor, about 1/2^32, scales the 32-bit hash onto the unit interval.
  EXPECT_FLOAT_EQ(static_cast<float>(h) * 2.3283064e-10f, 0.54937941f);
}

TEST(NoiseTest, WeightsNumberTheElementsWithAnEvenChannelStride) {
  using Weights = std::array<std::int32_t, 4>;
  // The weights are {x, y, z, channel}: three channels round up to a stride of 4, so an element's
  // index is 4x + 400y + 20000z + c, with 400 = 4·100 and 20000 = 400·50.
  EXPECT_EQ(noiseOver(ImageDescriptor(PixelType::Float, {100, 50, 3}, 3)).indexWeights(), (Weights{4, 400, 20000, 1}));
  EXPECT_EQ(noiseOver(ImageDescriptor(PixelType::Float, {100, 50, 3}, 2)).indexWeights(), (Weights{2, 200, 10000, 1}));
  // One channel also rounds up to a stride of 2, giving weights 2, 2·7 = 14 and 14·5 = 70.
  EXPECT_EQ(noiseOver(ImageDescriptor(PixelType::Short, {7, 5, 1}, 1)).indexWeights(), (Weights{2, 14, 70, 1}));
}

TEST(NoiseTest, AnswersFromItsDescriptors) {
  ImageDescriptor const first(PixelType::Short, {8, 6, 2}, 1);
  ImageDescriptor const second(PixelType::Float, {3, 3, 3}, 2);
  NoiseLeaf const leaf({first, second}, NoiseType::Uniform, Scalar<float>(-1.0f), Scalar<float>(1.0f), 5);
  // The first descriptor answers imgDesc, and the count is the number of descriptors.
  EXPECT_EQ(leaf.imgDesc(), first);
  EXPECT_EQ(leaf.numImgs(), 2);
  EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategy::GpuAllowed);
  EXPECT_EQ(leaf.noiseType(), NoiseType::Uniform);
  auto const children = leaf.children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0], static_cast<internal::GlExprInterface const*>(&leaf.paramA()));
  EXPECT_EQ(children[1], static_cast<internal::GlExprInterface const*>(&leaf.paramB()));
  // A leaf must cover at least one descriptor.
  EXPECT_THROW(NoiseLeaf({}, NoiseType::Gaussian, Scalar<float>(0.0f), Scalar<float>(1.0f), 0),
               std::invalid_argument);
}

TEST(NoiseTest, MakeNoiseCoversTheImage) {
  auto image = makeImage(PixelType::Short, 1, {16, 8, 3});
  auto const leaf = makeNoise(*image, NoiseType::Gaussian, 0.0f, 2.5f, 9);
  ASSERT_EQ(leaf.descriptors().size(), 1u);
  EXPECT_EQ(leaf.descriptors().front(), image->descriptor());
  EXPECT_EQ(leaf.paramA().value(), 0.0f);
  EXPECT_EQ(leaf.paramB().value(), 2.5f);
  EXPECT_EQ(leaf.seed(), 9);
  EXPECT_EQ(leaf.hashedSeed(), internal::pcgHash(9u));
  EXPECT_EQ(leaf.name(), "uninitialized");
  // A fresh leaf has no name and owns no uniforms until a naming pass.
  EXPECT_FALSE(leaf.ownsUniform());
}

TEST(NoiseTest, ShaderTextNamesBothParametersAndTheNoise) {
  auto image = makeImage(PixelType::Float, 2, {16, 8, 1});
  auto const leaf = makeNoise(*image, NoiseType::Poisson, 4.0f, 1.0f, 1);
  EXPECT_EQ(leaf.evalString(false), "valdoranNoise(2, uninitializedSeed, uninitializedWeights, uninitialized, uninitialized)");
  internal::tagAndAssignNamesHelper(leaf, "");
  // Naming replaces the placeholders with the leaf's own noise0 uniforms and the parameters'
  // scalarf0 and scalarf1.
  EXPECT_EQ(leaf.evalString(false), "valdoranNoise(2, noise0Seed, noise0Weights, scalarf0, scalarf1)");
  std::string uniforms;
  leaf.getUniformDefinitionList(uniforms, {}, "");
  EXPECT_EQ(uniforms,
            "uniform float scalarf0;\nuniform float scalarf1;\nuniform uint noise0Seed;\nuniform ivec3 noise0Weights;\n");
  std::string variables;
  leaf.getVariableDefinitionList(variables, {}, "");
  EXPECT_TRUE(variables.empty());
  auto const copy = leaf;
  EXPECT_EQ(copy.name(), "noise0");
  EXPECT_TRUE(copy.ownsUniform());
  EXPECT_EQ(copy.hashedSeed(), leaf.hashedSeed());
}

TEST(NoiseTest, BindsItsUniformsOnlyWhenItOwnsThem) {
  VALDORAN_REQUIRE_OPENGL();
  auto image = makeImage(PixelType::Float, 1, {100, 50, 3});
  auto const leaf = makeNoise(*image, NoiseType::Uniform, 0.25f, 0.75f, 1);
  // This copy is made before naming, so it stays unnamed and binds nothing.
  auto const unnamed = leaf;
  auto program = GL::Program::createComputeFromSource(
      internal::ExprShader::source(leaf, image->descriptor(), false));
  ASSERT_TRUE(program);
  EXPECT_EQ(unnamed.setArguments(*program, {}, ""), 0);
  // Four uniforms are bound: the seed, the weights and both parameters.
  EXPECT_EQ(leaf.setArguments(*program, {}, ""), 4);
  unsigned seed = 0;
  glGetUniformuiv(program->id(), program->uniformLocation("noise0Seed"), &seed);
  // For seed 1 the bound value is the hash pinned above, not the raw seed.
  EXPECT_EQ(seed, 2831084092u);
  int weights[3] = {};
  glGetUniformiv(program->id(), program->uniformLocation("noise0Weights"), weights);
  EXPECT_EQ(weights[0], 2);
  EXPECT_EQ(weights[1], 200);
  EXPECT_EQ(weights[2], 10000);
  EXPECT_EQ(uniformFloat(*program, "scalarf0"), 0.25f);
  EXPECT_EQ(uniformFloat(*program, "scalarf1"), 0.75f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace Valdoran::ImageMath
