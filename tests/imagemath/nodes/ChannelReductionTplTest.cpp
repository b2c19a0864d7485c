/*
 * Tests for the node that folds the channels of its operand into one channel with a binary
 * operation, here the sum of squared channels that channelSum builds. They check the reported
 * descriptor and strategy, and the shader text, which stores the operand in a named vec4 variable
 * and adds its lanes in order. They also check that naming survives copying and that the
 * base-class accessors reach the operand.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::ChannelReductionTpl;
using internal::UnaryOpTpl;

// Squares each channel through pow2 and then reduces the squares with add, so the result is the
// per-pixel sum of squared channels.
template <typename Leaf>
auto channelSum(Leaf const& leaf) {
  using Squares = UnaryOpTpl<ImgOps::pow2, Leaf>;
  return ChannelReductionTpl<ImgOps::add, Squares>(Squares(leaf, ImgOps::pow2()));
}

TEST(ChannelReductionTplTest, ReportsOneChannelOfTheOperandsType) {
  auto image = makeImage(PixelType::Float, 2, {6, 5, 1});
  auto const node = channelSum(InLeaf(*image));
  ImageDescriptor expected = image->descriptor();
  expected.setChannels(1);
  EXPECT_EQ(node.imgDesc(), expected);
  EXPECT_EQ(node.channels(), 2);
  TypedImage<float> typed(image->descriptor());
  auto const typedNode = channelSum(TypedInLeaf<float>(typed));
  // Over a typed float leaf the result is reported as Double, unlike the untyped float image
  // above.
  expected.setPixelType(PixelType::Double);
  EXPECT_EQ(typedNode.imgDesc(), expected);
  EXPECT_EQ(channelAmplitude(InLeaf(*image)).imgDesc().channels(), 1);
}

TEST(ChannelReductionTplTest, PassesTheLeafStrategyOn) {
  struct Case {
    PixelType type;
    DeviceStrategy expected;
  };
  for (auto const& c : {Case{PixelType::Float, DeviceStrategy::GpuAllowed}, Case{PixelType::Short, DeviceStrategy::GpuAllowed},
                        Case{PixelType::Double, DeviceStrategy::CpuOnly}, Case{PixelType::Int, DeviceStrategy::CpuOnly},
                        Case{PixelType::UInt, DeviceStrategy::CpuOnly}}) {
    auto image = makeImage(c.type, 2);
    EXPECT_EQ(channelSum(InLeaf(*image)).deviceStrategy(), c.expected);
    EXPECT_EQ(channelSum(InLeaf(*image)).numImgs(), 1);
  }
}

TEST(ChannelReductionTplTest, FoldsTheOperandChannelsInOrderThroughAVariable) {
  auto image = makeImage(PixelType::Float, 3);
  auto const node = channelSum(InLeaf(*image));
  // Before any naming pass the node reports the placeholder name and no GL flag.
  EXPECT_EQ(node.name(), "uninitialized");
  EXPECT_FALSE(node.glFlag());
  // evalString(true) names the node reduction0 and adds its .r, .g and .b lanes left to right, one
  // lane per operand channel.
  EXPECT_EQ(node.evalString(true),
            "valdoranVec4(((reduction0.r)+(reduction0.g))+(reduction0.b))");
  std::string variables;
  node.getVariableDefinitionList(variables, {}, "");
  EXPECT_EQ(variables,
            "vec4 reduction0 = valdoranVec4((valdoranReadLinear(image0, image0Scale, image0Shift))*"
            "(valdoranReadLinear(image0, image0Scale, image0Shift)));\n");
  // A copy keeps the name and the channel count of its source.
  auto const copy = node;
  // The name came from the evalString(true) call on the const source above, so naming changes
  // state even through const access.
  EXPECT_EQ(copy.name(), "reduction0");
  EXPECT_TRUE(copy.glFlag());
  EXPECT_EQ(copy.channels(), 3);
}

TEST(ChannelReductionTplTest, AccessorsReachTheOperand) {
  auto image = makeImage(PixelType::Float, 2);
  auto node = channelSum(InLeaf(*image));
  internal::ChannelReductionBase& base = node;
  EXPECT_EQ(&base.operand(), static_cast<internal::GlExprInterface*>(&node.operand()));
  EXPECT_EQ(base.op().evalString("a", "b"), "(a)+(b)");
  auto const children = node.children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], &base.operand());
}

}  // namespace
}  // namespace Valdoran::ImageMath
