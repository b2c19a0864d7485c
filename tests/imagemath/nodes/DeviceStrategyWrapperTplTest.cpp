/*
 * Tests for the wrapper that caps the device strategy of one operand at a stored value. The
 * reported strategy is the lower of the operand's own strategy and the stored one. The descriptor,
 * image count, uniforms and shader text pass through from the operand unchanged. The last test
 * puts a wrapped term inside a sum to show that the cap reaches the enclosing node.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::DeviceStrategyWrapperTpl;

TEST(DeviceStrategyWrapperTplTest, LowersButNeverRaisesTheStrategy) {
  auto image = makeImage(PixelType::Float, 1);
  auto const noise = makeNoise(*image, NoiseType::Gaussian, 0.0f, 1.0f, 0);
  // Noise alone allows the GPU, so the lower stored value wins.
  EXPECT_EQ(DeviceStrategyWrapperTpl(noise, DeviceStrategy::Limited).deviceStrategy(), DeviceStrategy::Limited);
  EXPECT_EQ(DeviceStrategyWrapperTpl(noise, DeviceStrategy::CpuOnly).deviceStrategy(), DeviceStrategy::CpuOnly);
  // A stored value outside the named ones does not lift the result above the operand's own
  // GpuAllowed.
  EXPECT_EQ(DeviceStrategyWrapperTpl(noise, static_cast<DeviceStrategy>(5)).deviceStrategy(),
            DeviceStrategy::GpuAllowed);

  auto cpu = makeImage(PixelType::Float, 5);
  EXPECT_EQ(DeviceStrategyWrapperTpl(SigLeaf(*image) * 0.5f, DeviceStrategy::Limited).deviceStrategy(),
            DeviceStrategy::Limited);
  // Five float channels make this operand CPU-only, so no stored value can raise it.
  EXPECT_EQ(DeviceStrategyWrapperTpl(SigLeaf(*cpu) * 0.5f, DeviceStrategy::Limited).deviceStrategy(),
            DeviceStrategy::CpuOnly);
  EXPECT_EQ(DeviceStrategyWrapperTpl(SigLeaf(*image) * 0.5f, DeviceStrategy::GpuAllowed).deviceStrategy(),
            DeviceStrategy::GpuAllowed);
  EXPECT_EQ(DeviceStrategyWrapperTpl(SigLeaf(*cpu) * 0.5f, DeviceStrategy::GpuAllowed).deviceStrategy(),
            DeviceStrategy::CpuOnly);
}

TEST(DeviceStrategyWrapperTplTest, IsTransparentForDescriptorCountAndShaderText) {
  auto image = makeImage(PixelType::Short, 1, {6, 4, 2});
  auto const product = SigLeaf(*image) * 0.5f;
  DeviceStrategyWrapperTpl const wrapper(product, DeviceStrategy::Limited);
  EXPECT_EQ(wrapper.imgDesc(), product.imgDesc());
  EXPECT_EQ(wrapper.numImgs(), product.numImgs());
  EXPECT_EQ(wrapper.storedStrategy(), DeviceStrategy::Limited);

  internal::tagAndAssignNamesHelper(product, "");
  std::string const operandText = product.evalString(false);
  std::string operandUniforms;
  product.getUniformDefinitionList(operandUniforms, {}, "");
  // The wrapper adds no text of its own: its named text equals that of the operand named on its
  // own.
  EXPECT_EQ(wrapper.evalString(true), operandText);
  std::string uniforms;
  wrapper.getUniformDefinitionList(uniforms, {}, "");
  EXPECT_EQ(uniforms, operandUniforms);

  auto const children = wrapper.children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], static_cast<internal::GlExprInterface const*>(&wrapper.operand()));

  auto const noise = makeNoise(*image, NoiseType::Gaussian, 0.0f, 1.0f, 3);
  DeviceStrategyWrapperTpl const wrappedNoise(noise, DeviceStrategy::Limited);
  EXPECT_EQ(wrappedNoise.numImgs(), 1);
  EXPECT_EQ(wrappedNoise.imgDesc(), image->descriptor());
}

TEST(DeviceStrategyWrapperTplTest, EchoSumReportsAtMostTheStoredStrategy) {
  auto out = makeImage(PixelType::Float, 1);
  auto echo = makeImage(PixelType::Float, 1);
  auto const sum = internal::BinaryOpTpl(
      SigLeaf(*out), DeviceStrategyWrapperTpl(SigLeaf(*echo) * 0.5f, DeviceStrategy::Limited), ImgOps::add());
  // The sum takes the lower strategy of its two terms, and the count stays 1 for two one-image
  // terms.
  EXPECT_EQ(sum.deviceStrategy(), DeviceStrategy::Limited);
  EXPECT_EQ(sum.numImgs(), 1);
  EXPECT_EQ(sum.imgDesc().pixelType(), PixelType::Float);
}

}  // namespace
}  // namespace Valdoran::ImageMath
