/*
 * Checks the GLSL text that each image-operation functor writes around the operand strings it is
 * given. Binary functors are called through a shared `BinaryImgOpGl` pointer, unary ones directly.
 * Empty or compound operands are pasted in as given, each wrapped in its own parentheses.
 */
#include "imagemath/ImageMath.h"

#include <gtest/gtest.h>

#include <memory>

namespace Valdoran::ImageMath {
namespace {

// Pairs a binary functor, held through its base interface, with the exact text `evalString` must
// return for the operands "x" and "y".
struct BinaryTextCase {
  std::shared_ptr<ImgOps::BinaryImgOpGl> op;
  std::string expected;
};

TEST(ImgOpsTest, BinaryFunctorsWriteTheirGlslAroundBothOperands) {
  std::vector<BinaryTextCase> const cases = {
      {std::make_shared<ImgOps::add>(), "(x)+(y)"},
      {std::make_shared<ImgOps::mult>(), "(x)*(y)"},
      {std::make_shared<ImgOps::divide>(), "(x)/(y)"},
      {std::make_shared<ImgOps::min>(), "min((x), (y))"},
      {std::make_shared<ImgOps::max>(), "max((x), (y))"},
      {std::make_shared<ImgOps::greater>(), "greaterThan((x), (y))"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.op->evalString("x", "y"), c.expected);
}

TEST(ImgOpsTest, UnaryFunctorsWriteTheirGlslAroundTheOperand) {
  EXPECT_EQ(ImgOps::abs().evalString("t"), "abs(t)");
  EXPECT_EQ(ImgOps::log().evalString("t"), "log(t)");
  EXPECT_EQ(ImgOps::sqrt().evalString("t"), "sqrt(t)");
  EXPECT_EQ(ImgOps::pow2().evalString("t"), "(t)*(t)");
}

TEST(ImgOpsTest, OperandTextsAreInsertedUnchangedEvenWhenEmpty) {
  EXPECT_EQ(ImgOps::abs().evalString(""), "abs()");
  EXPECT_EQ(ImgOps::add().evalString("", ""), "()+()");
  std::string const operand = "a+b*c";
  // "a+b*c" has 5 characters, and "(t)*(t)" adds 5 more around two copies of it: 2 * 5 + 5 = 15.
  // So the operand is repeated, not simplified.
  EXPECT_EQ(ImgOps::pow2().evalString(operand).size(), 2 * operand.size() + 5);
  // The first argument is always the left operand, so non-commutative operations keep their order.
  EXPECT_EQ(ImgOps::divide().evalString("b", "a"), "(b)/(a)");
  EXPECT_EQ(ImgOps::greater().evalString("b", "a"), "greaterThan((b), (a))");
}

}  // namespace
}  // namespace Valdoran::ImageMath
