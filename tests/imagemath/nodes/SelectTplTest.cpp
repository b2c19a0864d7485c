/*
 * Tests for the node that picks, per channel, its lhs where a condition holds and its rhs
 * elsewhere. Its descriptor is combined once at construction from lhs, rhs and the condition
 * widened to the lhs channel count. Its image count is the largest of its parts and its strategy
 * the smallest. It keeps its own copies of all three operands.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::SelectTpl;

template <typename Leaf, typename Lhs, typename Rhs>
auto maskedSelect(Leaf const& leaf, std::shared_ptr<Mask> mask, Lhs const& lhs, Rhs const& rhs) {
  // Builds the condition as a mask leaf compared with 0.
  return SelectTpl(makeMaskLeaf(leaf, std::move(mask)) > 0, lhs, rhs);
}

TEST(SelectTplTest, DescriptorIsCombinedOnceWithTheConditionWidenedToTheLhsChannels) {
  auto image = makeImage(PixelType::Float, 1, {6, 5, 2});
  auto lhsImage = makeImage(PixelType::Float, 3, {6, 5, 2});
  auto const node = maskedSelect(InLeaf(*image), gpuMask(), InLeaf(*lhsImage), Scalar<float>(0.0f));
  ImageDescriptor condition = (makeMaskLeaf(InLeaf(*image), gpuMask()) > 0).imgDesc();
  // The condition has one channel and is widened to the three of the lhs before combining.
  condition.setChannels(3);
  ImageDescriptor const expected = internal::combineImageDescriptors(
      {lhsImage->descriptor(), Scalar<float>(0.0f).imgDesc(), condition}, false, std::nullopt);
  EXPECT_EQ(node.imgDesc(), expected);
  EXPECT_EQ(node.imgDesc().channels(), 3);
  // Computed once: later changes of the images do not reach it.
  lhsImage->assign(std::shared_ptr<MemImage>(MemImage::create(ImageDescriptor(PixelType::Float, {9, 9, 9}, 1))));
  EXPECT_EQ(node.imgDesc(), expected);
}

TEST(SelectTplTest, ALhsWithoutChannelsLeavesTheConditionOneChannel) {
  auto image = makeImage(PixelType::Float, 1);
  SelectTpl const node(Scalar<int>(1), StashVariable<double>(0), Scalar<double>(0.0));
  // With a zero-channel lhs the condition is not widened and keeps its one channel.
  EXPECT_EQ(node.imgDesc().channels(), 1);
}

TEST(SelectTplTest, ReportsTheLargestCountAndSmallestStrategy) {
  auto image = makeImage(PixelType::Float, 1);
  auto const nan = Scalar<float>(std::numeric_limits<float>::quiet_NaN());
  auto const withGpuMask = maskedSelect(InLeaf(*image), gpuMask(), decibel(absAmplitude(InLeaf(*image))), nan);
  EXPECT_EQ(withGpuMask.numImgs(), 1);
  EXPECT_EQ(withGpuMask.deviceStrategy(), DeviceStrategy::GpuAllowed);
  auto const withCpuMask = maskedSelect(InLeaf(*image), cpuOnlyMask(), decibel(absAmplitude(InLeaf(*image))), nan);
  // A CPU-only mask makes the whole select CPU-only.
  EXPECT_EQ(withCpuMask.deviceStrategy(), DeviceStrategy::CpuOnly);
  for (PixelType type : {PixelType::Double, PixelType::Int, PixelType::UInt}) {
    auto cpu = makeImage(type, 1);
    // Double, Int and UInt images make the operands CPU-only, whatever the mask.
    EXPECT_EQ(maskedSelect(InLeaf(*cpu), gpuMask(), decibel(absAmplitude(InLeaf(*cpu))), nan).deviceStrategy(),
              DeviceStrategy::CpuOnly);
  }
}

TEST(SelectTplTest, AccessorsReturnTheNodesOwnCopies) {
  auto image = makeImage(PixelType::Float, 1);
  auto mask = gpuMask();
  auto const condition = makeMaskLeaf(InLeaf(*image), mask) > 0;
  Scalar<double> const zero(0.0);
  {
    SelectTpl node(condition, InLeaf(*image) * 2.0f, zero);
    internal::SelectBase& base = node;
    // The node holds copies, so its condition and rhs have other addresses than the arguments.
    EXPECT_NE(&base.condition(), static_cast<internal::GlExprInterface const*>(&condition));
    EXPECT_EQ(&base.condition(), static_cast<internal::GlExprInterface*>(&node.condition()));
    EXPECT_NE(&base.rhs(), static_cast<internal::GlExprInterface const*>(&zero));
    EXPECT_EQ(&base.rhs(), static_cast<internal::GlExprInterface*>(&node.rhs()));
    EXPECT_EQ(&base.lhs(), static_cast<internal::GlExprInterface*>(&node.lhs()));
    // The mask has three owners: the local pointer, the condition above and the node's copy;
    // destroying the node drops one.
    EXPECT_EQ(mask.use_count(), 3);
  }
  EXPECT_EQ(mask.use_count(), 2);
}

TEST(SelectTplTest, ShaderTextSelectsPerChannelWithoutArithmetic) {
  SelectTpl const node(Scalar<int>(1), Scalar<float>(2.0f), Scalar<double>(0.0));
  EXPECT_EQ(node.evalString(true),
            "mix(valdoranVec4(scalard0), valdoranVec4(scalarf0), notEqual(valdoranVec4(scalari0), vec4(0.0)))");
  auto const children = node.children();
  ASSERT_EQ(children.size(), 3u);
  // Children come in the order lhs, rhs, condition.
  EXPECT_EQ(children[0], static_cast<internal::GlExprInterface const*>(&node.lhs()));
  EXPECT_EQ(children[1], static_cast<internal::GlExprInterface const*>(&node.rhs()));
  EXPECT_EQ(children[2], static_cast<internal::GlExprInterface const*>(&node.condition()));
}

}  // namespace
}  // namespace Valdoran::ImageMath
