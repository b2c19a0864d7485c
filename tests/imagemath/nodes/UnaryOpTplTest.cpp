/*
 * Tests the unary node template, which wraps one operand with a functor. Its image descriptor,
 * device strategy and image count come from the operand. Its shader text wraps the operand's text
 * in the functor's form. Naming, uniform and variable definitions, children and argument binding
 * all go through the operand. The binding test needs a live OpenGL context and is skipped without
 * one.
 */
#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/GlTestProgram.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::UnaryOpTpl;

TEST(UnaryOpTplTest, KeepsTheOperandTypeInTypeErasedTreesAndDoubleInTyped) {
  // Three channels over 5x4x1, so the descriptor comparison covers channels and dimensions as well
  // as the pixel type.
  auto image = makeImage(PixelType::UChar, 3, {5, 4, 1});
  auto const node = absAmplitude(InLeaf(*image));
  ImageDescriptor expected = image->descriptor();
  EXPECT_EQ(node.imgDesc(), expected);
  TypedImage<unsigned char> typed(image->descriptor());
  // A typed leaf over unsigned char gives a node that reports Double, while the type-erased leaf
  // keeps UChar; only the pixel type differs, so changing it on the same descriptor is the whole
  // expectation.
  auto const typedNode = absAmplitude(TypedInLeaf<unsigned char>(typed));
  expected.setPixelType(PixelType::Double);
  EXPECT_EQ(typedNode.imgDesc(), expected);
  // A copy keeps the type it was built with.
  image->assign(std::shared_ptr<MemImage>(MemImage::create(ImageDescriptor(PixelType::Float, {5, 4, 1}, 3))));
  // The shared image now holds a Float memory image, yet a copy of the node still reports UChar,
  // so the type is fixed when the node is built and is not read again from the image.
  auto const copy = node;
  EXPECT_EQ(copy.imgDesc().pixelType(), PixelType::UChar);
}

TEST(UnaryOpTplTest, PassesTheOperandStrategyAndCountOn) {
  auto gpu = makeImage(PixelType::Float, 1);
  auto cpu = makeImage(PixelType::Int, 1);
  // A Float leaf allows the GPU and an Int leaf is CPU-only; wrapping the amplitude in decibel
  // keeps whichever strategy the amplitude had.
  EXPECT_EQ(absAmplitude(InLeaf(*gpu)).deviceStrategy(), DeviceStrategy::GpuAllowed);
  EXPECT_EQ(absAmplitude(InLeaf(*cpu)).deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(decibel(absAmplitude(InLeaf(*cpu))).deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(decibel(absAmplitude(InLeaf(*gpu))).deviceStrategy(), DeviceStrategy::GpuAllowed);
  EXPECT_EQ(absAmplitude(InLeaf(*gpu)).numImgs(), 1);
}

TEST(UnaryOpTplTest, WrapsTheOperandTextInTheFunctorText) {
  auto image = makeImage(PixelType::Float, 1);
  // Before any naming pass, a leaf prints placeholder names; each functor's expected text is built
  // around this same string.
  std::string const leafText = "valdoranReadLinear(uninitialized, uninitializedScale, uninitializedShift)";
  InLeaf const leaf(*image);
  EXPECT_EQ(UnaryOpTpl(leaf, ImgOps::abs()).evalString(false), "abs(" + leafText + ")");
  EXPECT_EQ(UnaryOpTpl(leaf, ImgOps::log()).evalString(false), "log(" + leafText + ")");
  EXPECT_EQ(UnaryOpTpl(leaf, ImgOps::sqrt()).evalString(false), "sqrt(" + leafText + ")");
  // pow2 calls no function: it writes the operand text twice as a parenthesised product.
  EXPECT_EQ(UnaryOpTpl(leaf, ImgOps::pow2()).evalString(false), "(" + leafText + ")*(" + leafText + ")");
  EXPECT_EQ(UnaryOpTpl(Scalar<float>(1.0f), ImgOps::abs()).evalString(false), "abs(uninitialized)");
  // With true, the scalar is printed under its indexed name scalarf0 instead of the placeholder.
  EXPECT_EQ(UnaryOpTpl(Scalar<float>(1.0f), ImgOps::abs()).evalString(true), "abs(scalarf0)");
}

TEST(UnaryOpTplTest, EveryOtherShaderOperationIsTheOperands) {
  auto image = makeImage(PixelType::Float, 1);
  auto const operand = InLeaf(*image) * 2.0f;
  UnaryOpTpl const node(operand, ImgOps::log());
  // Tagging through the node names the operand's leaves with the prefix; the image and the scalar
  // each get their own index starting at 0.
  internal::tagAndAssignNamesHelper(node, "n_");
  EXPECT_EQ(node.operand().rhs().name(), "n_scalarf0");
  EXPECT_EQ(node.operand().lhs().name(), "n_image0");

  // The standalone operand is tagged too, so both definition lists are built from named leaves and
  // can be compared.
  internal::tagAndAssignNamesHelper(operand, "n_");
  std::string fromNode, fromOperand;
  node.getUniformDefinitionList(fromNode, {}, "n_");
  operand.getUniformDefinitionList(fromOperand, {}, "n_");
  EXPECT_EQ(fromNode, fromOperand);
  fromNode.clear();
  fromOperand.clear();
  node.getVariableDefinitionList(fromNode, {}, "n_");
  operand.getVariableDefinitionList(fromOperand, {}, "n_");
  EXPECT_EQ(fromNode, fromOperand);

  // The node has exactly one child, and that child is the address of the operand the node holds.
  auto const children = node.children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], static_cast<internal::GlExprInterface const*>(&node.operand()));
}

TEST(UnaryOpTplTest, BindsWhatItsOperandBinds) {
  VALDORAN_REQUIRE_OPENGL();
  // The program reads scalarf0 into its output buffer, so the uniform stays active and has a
  // location that can be queried.
  auto program = uniformProgram("uniform float scalarf0;\n", "scalarf0");
  ASSERT_TRUE(program);
  UnaryOpTpl const node(Scalar<float>(4.0f), ImgOps::sqrt());
  internal::tagAndAssignNamesHelper(node, "");
  // The scalar operand binds one uniform; the empty prefix matches the program's unprefixed name,
  // and the read-back value shows it was set.
  EXPECT_EQ(node.setArguments(*program, {}, ""), 1);
  EXPECT_EQ(uniformFloat(*program, "scalarf0"), 4.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath
