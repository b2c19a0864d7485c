/*
 * Tests BinaryOpTpl, the node that combines two operands with an ImgOps operation. The node counts
 * images as the larger of its operands' counts and reports the smaller of their device strategies.
 * Its descriptor follows the operands' images but keeps a pixel type fixed when the node was
 * built. The tests also check that base and typed accessors return the same operand objects, the
 * shader text and uniforms it forwards from its operands, and sampling setters passed down to
 * leaves.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::BinaryOpTpl;
using internal::DeviceStrategyWrapperTpl;

TEST(BinaryOpTplTest, CountsTheLargerOperandCountNotTheSum) {
  auto a = makeImage(PixelType::Float, 1);
  auto b = makeImage(PixelType::Float, 1);
  // An image with a scalar counts 1, and two different one-image leaves still count 1, not 2.
  EXPECT_EQ(BinaryOpTpl(InLeaf(*a), Scalar<float>(1.0f), ImgOps::add()).numImgs(), 1);
  EXPECT_EQ(BinaryOpTpl(InLeaf(*a), SigLeaf(*b), ImgOps::mult()).numImgs(), 1);
  // Two scalars count no images.
  EXPECT_EQ(BinaryOpTpl(Scalar<int>(1), Scalar<float>(1.0f), ImgOps::add()).numImgs(), 0);
}

TEST(BinaryOpTplTest, ReportsTheSmallerOperandStrategy) {
  auto gpu = makeImage(PixelType::Float, 1);
  auto cpu = makeImage(PixelType::Double, 1);
  // CpuOnly on either side wins, whatever the order of the operands.
  EXPECT_EQ(BinaryOpTpl(InLeaf(*gpu), InLeaf(*cpu), ImgOps::add()).deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(BinaryOpTpl(InLeaf(*cpu), InLeaf(*gpu), ImgOps::add()).deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(BinaryOpTpl(InLeaf(*gpu), InLeaf(*gpu), ImgOps::add()).deviceStrategy(), DeviceStrategy::GpuAllowed);
  DeviceStrategyWrapperTpl const limited(BinaryOpTpl(SigLeaf(*gpu), Scalar<float>(2.0f), ImgOps::mult()),
                                         DeviceStrategy::Limited);
  // Limited ranks below GpuAllowed, so the wrapped operand's Limited strategy wins.
  EXPECT_EQ(BinaryOpTpl(SigLeaf(*gpu), limited, ImgOps::add()).deviceStrategy(), DeviceStrategy::Limited);
  // Scalars alone allow the GPU.
  EXPECT_EQ(BinaryOpTpl(Scalar<int>(1), Scalar<double>(1.0), ImgOps::add()).deviceStrategy(),
            DeviceStrategy::GpuAllowed);
}

TEST(BinaryOpTplTest, DescriptorIsTheCombinationWithTheCachedPixelType) {
  auto image = makeImage(PixelType::UChar, 2, {5, 4, 3});
  BinaryOpTpl const node(InLeaf(*image), Scalar<double>(1.0), ImgOps::add());
  ImageDescriptor const expected = internal::combineImageDescriptors(
      {image->descriptor(), Scalar<double>(1.0).imgDesc()}, false, std::nullopt);
  ImageDescriptor d = node.imgDesc();
  // The node keeps UChar as its type, while the combined descriptor's type may differ.
  EXPECT_EQ(d.pixelType(), PixelType::UChar);
  // Once the pixel type is overwritten with the combined one, every other field must equal
  // combineImageDescriptors' result.
  d.setPixelType(expected.pixelType());
  EXPECT_EQ(d, expected);
  EXPECT_EQ(node.resultType(), PixelType::UChar);
}

TEST(BinaryOpTplTest, EachLevelReportsItsOwnCachedType) {
  auto image = makeImage(PixelType::UChar, 1);
  TypedImage<unsigned char> typed(image->descriptor());
  // Over a typed view the inner level caches double; the comparison above it
  // caches unsigned 8-bit.
  auto const compared = BinaryOpTpl(TypedInLeaf<unsigned char>(typed), Scalar<float>(2.0f), ImgOps::mult()) > 0;
  // Each nested node keeps its own type: the inner product caches double, while the comparison
  // above it caches UChar.
  EXPECT_EQ(compared.lhs().imgDesc().pixelType(), PixelType::Double);
  EXPECT_EQ(compared.imgDesc().pixelType(), PixelType::UChar);
}

TEST(BinaryOpTplTest, DescriptorFollowsTheImagesButTheCachedTypeStays) {
  auto image = makeImage(PixelType::Short, 1, {4, 3, 1});
  auto const node = InLeaf(*image) * 2.0f;
  EXPECT_EQ(node.imgDesc().dimensions(), Eigen::Vector3i(4, 3, 1));
  image->assign(std::shared_ptr<MemImage>(MemImage::create(ImageDescriptor(PixelType::Float, {9, 7, 2}, 1))));
  // Dimensions follow the replaced memory, but the short type fixed at construction remains.
  EXPECT_EQ(node.imgDesc().dimensions(), Eigen::Vector3i(9, 7, 2));
  EXPECT_EQ(node.imgDesc().pixelType(), PixelType::Short);
  // A copy works its type out again.
  auto const copy = node;
  // A copy works its type out again from the image, which is now float.
  EXPECT_EQ(copy.imgDesc().pixelType(), PixelType::Float);
}

TEST(BinaryOpTplTest, AccessorsHandOutTheOperandsThemselves) {
  auto image = makeImage(PixelType::Float, 1);
  auto node = SigLeaf(*image) + 3;
  auto const& constNode = node;
  internal::BinaryOpBase& base = node;
  internal::BinaryOpBase const& constBase = node;
  // The const and non-const base accessors return the same operand objects.
  EXPECT_EQ(&base.lhs(), &constBase.lhs());
  EXPECT_EQ(&base.rhs(), &constBase.rhs());
  EXPECT_EQ(&base.lhs(), static_cast<internal::GlExprInterface*>(&node.lhs()));
  EXPECT_EQ(&constBase.rhs(), static_cast<internal::GlExprInterface const*>(&constNode.rhs()));
  EXPECT_EQ(&base.lhs(), &base.lhs());
  // The scalar operand keeps the int 3 from the expression.
  EXPECT_EQ(constNode.rhs().value(), 3);
  // The addition operation wraps each operand in parentheses.
  EXPECT_EQ(base.op().evalString("a", "b"), "(a)+(b)");

  ExprInterface const* lhsFace = base.lhs().exprInterface();
  ASSERT_NE(lhsFace, nullptr);
  // The operand's ExprInterface is the operand itself, so its descriptor, image count and strategy
  // match the typed node's.
  EXPECT_EQ(lhsFace, static_cast<ExprInterface const*>(&node.lhs()));
  EXPECT_EQ(lhsFace->imgDesc(), node.lhs().imgDesc());
  EXPECT_EQ(lhsFace->numImgs(), 1);
  EXPECT_EQ(lhsFace->deviceStrategy(), node.lhs().deviceStrategy());
  EXPECT_EQ(static_cast<internal::GlExprInterface&>(node).exprInterface(), static_cast<ExprInterface*>(&base));
}

TEST(BinaryOpTplTest, ShaderHalfWidensBothOperandsAndForwardsToThem) {
  auto image = makeImage(PixelType::Float, 2);
  auto const node = InLeaf(*image) > 0;
  // Both operands are widened with valdoranVec4 before greaterThan, including the int scalar.
  EXPECT_EQ(node.evalString(true),
            "greaterThan((valdoranVec4(valdoranReadLinear(image0, image0Scale, image0Shift))), "
            "(valdoranVec4(scalari0)))");
  std::string uniforms;
  node.getUniformDefinitionList(uniforms, {}, "");
  EXPECT_EQ(uniforms,
            "uniform sampler2DArray image0;\nuniform float image0Scale;\nuniform float image0Shift;\n"
            "uniform int scalari0;\n");
  std::string variables;
  node.getVariableDefinitionList(variables, {}, "");
  // Neither operand declares variables, so the list stays empty.
  EXPECT_TRUE(variables.empty());
  auto const children = node.children();
  // The children are lhs then rhs.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0], static_cast<internal::GlExprInterface const*>(&node.lhs()));
  EXPECT_EQ(children[1], static_cast<internal::GlExprInterface const*>(&node.rhs()));
}

TEST(BinaryOpTplTest, InnerNodesPassSamplingSettingsToTheirLeaves) {
  auto image = makeImage(PixelType::Float, 1);
  auto node = SigLeaf(*image) * 2.0f + 1.0;
  // setWrap reaches the leaf two levels down and returns true only when something changed, so the
  // second call returns false.
  EXPECT_TRUE(node.setWrap(Wrap::ClampToBorder));
  EXPECT_EQ(node.lhs().lhs().wrap(), Wrap::ClampToBorder);
  EXPECT_FALSE(node.setWrap(Wrap::ClampToBorder));
  EXPECT_TRUE(node.setMagFilter(MagFilter::Linear));
  EXPECT_EQ(node.lhs().lhs().magFilter(), MagFilter::Linear);
}

}  // namespace
}  // namespace Valdoran::ImageMath
