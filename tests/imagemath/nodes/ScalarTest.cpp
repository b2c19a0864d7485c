/*
 * Tests for the scalar leaf, a single constant that is bound as a uniform. A scalar starts
 * unnamed. A naming pass gives it a type-specific name, counted per type in a shared table. Only
 * the first visit owns the uniform, so only that visit defines and binds it. With OpenGL the tests
 * bind values under a prefix that replaces the one used at naming.
 */
#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/GlTestProgram.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

TEST(ScalarTest, DescribesOneElementOfItsOwnType) {
  struct Case {
    ImageDescriptor descriptor;
    PixelType type;
  };
  Case const cases[] = {{Scalar<int>(3).imgDesc(), PixelType::Int},
                        {Scalar<float>(3.0f).imgDesc(), PixelType::Float},
                        {Scalar<double>(3.0).imgDesc(), PixelType::Double}};
  for (auto const& c : cases) {
    EXPECT_EQ(c.descriptor.pixelType(), c.type);
    EXPECT_EQ(c.descriptor.dimensions(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(c.descriptor.channels(), 1);
    // A scalar is a 1×1×1 element with one channel, unit spacing, no shift and unit scale.
    EXPECT_EQ(c.descriptor.spacing(), Eigen::Vector3d(1, 1, 1));
    EXPECT_FALSE(c.descriptor.isMetric());
    EXPECT_EQ(c.descriptor.shift(), 0.0);
    EXPECT_EQ(c.descriptor.scale(), 1.0);
  }
  EXPECT_EQ(Scalar<int>(1).numImgs(), 0);
  EXPECT_EQ(Scalar<double>(1).deviceStrategy(), DeviceStrategy::GpuAllowed);
  Scalar<float> s(1.0f);
  EXPECT_TRUE(s.children().empty());
  EXPECT_TRUE(static_cast<Scalar<float> const&>(s).children().empty());
  std::string variables;
  s.getVariableDefinitionList(variables, {}, "");
  EXPECT_TRUE(variables.empty());
}

TEST(ScalarTest, StartsUnnamedAndTakesItsNameFromANamingPass) {
  Scalar<float> s(2.0f);
  EXPECT_EQ(s.evalString(false), "uninitialized");
  EXPECT_EQ(s.prefix(), "");
  EXPECT_FALSE(s.ownsUniform());
  // evalString(true) runs a naming pass itself, so afterwards the scalar owns the uniform.
  EXPECT_EQ(s.evalString(true), "scalarf0");
  EXPECT_TRUE(s.ownsUniform());
  EXPECT_EQ(s.prefix(), "");
  // The letter after "scalar" follows the value type, f, d or i, and each type counts from 0.
  EXPECT_EQ(Scalar<double>(0.5).evalString(true), "scalard0");
  EXPECT_EQ(Scalar<int>(0).evalString(true), "scalari0");

  internal::tagAndAssignNamesHelper(s, "p_");
  // The naming prefix leads the stored name.
  EXPECT_EQ(s.name(), "p_scalarf0");
  EXPECT_EQ(s.prefix(), "p_");
  EXPECT_TRUE(s.ownsUniform());
}

TEST(ScalarTest, EqualValuesInOneTreeGetUniformsOfTheirOwnCountedPerType) {
  using Sum = internal::BinaryOpTpl<ImgOps::add, Scalar<float>, Scalar<float>>;
  using Tree = internal::BinaryOpTpl<ImgOps::mult, Sum, Scalar<double>>;
  Tree const tree(Sum(Scalar<float>(1.0f), Scalar<float>(1.0f), ImgOps::add()), Scalar<double>(1.0), ImgOps::mult());
  internal::tagAndAssignNamesHelper(tree, "");
  // Equal values still get separate uniforms; the floats count 0 and 1, while the double starts
  // its own count at 0.
  EXPECT_EQ(tree.lhs().lhs().name(), "scalarf0");
  EXPECT_EQ(tree.lhs().rhs().name(), "scalarf1");
  EXPECT_EQ(tree.rhs().name(), "scalard0");
  std::string uniforms;
  tree.getUniformDefinitionList(uniforms, {}, "");
  // The double scalar is declared as a float uniform.
  EXPECT_EQ(uniforms, "uniform float scalarf0;\nuniform float scalarf1;\nuniform float scalard0;\n");
}

TEST(ScalarTest, ASecondVisitOfTheSameScalarReusesItsName) {
  Scalar<int> s(4);
  internal::NamingTable names;
  internal::CounterTable counters;
  s.tagAndAssignNames(names, counters, "");
  EXPECT_TRUE(s.ownsUniform());
  // The second visit with the same tables keeps the name and the counter and takes the new prefix,
  // but gives up ownership, so no second definition is emitted.
  s.tagAndAssignNames(names, counters, "x_");
  EXPECT_EQ(s.name(), "scalari0");
  EXPECT_EQ(s.prefix(), "x_");
  EXPECT_FALSE(s.ownsUniform());
  std::string uniforms;
  s.getUniformDefinitionList(uniforms, {}, "");
  EXPECT_TRUE(uniforms.empty());
  EXPECT_EQ(counters[typeid(Scalar<int>)], 1);
}

TEST(ScalarTest, CopiesKeepNameprefixFlagAndValue) {
  Scalar<double> s(0.25);
  internal::tagAndAssignNamesHelper(s, "q_");
  Scalar<double> const copy(s);
  EXPECT_EQ(copy.name(), "q_scalard0");
  EXPECT_EQ(copy.prefix(), "q_");
  EXPECT_TRUE(copy.ownsUniform());
  EXPECT_EQ(copy.value(), 0.25);
}

TEST(ScalarTest, BindsItsValueUnderTheGivenPrefix) {
  VALDORAN_REQUIRE_OPENGL();
  auto program = uniformProgram("uniform float e_scalard0;\nuniform float q_scalarf0;\nuniform int gscalari0;\n",
                                "e_scalard0 + q_scalarf0 + float(gscalari0)");
  ASSERT_TRUE(program);

  Scalar<double> unprefixed(0.5);
  internal::tagAndAssignNamesHelper(unprefixed, "");
  // An empty naming prefix means the binding prefix is simply put in front: scalard0 binds as
  // e_scalard0.
  EXPECT_EQ(unprefixed.setArguments(*program, {}, "e_"), 1);
  EXPECT_EQ(uniformFloat(*program, "e_scalard0"), 0.5f);

  Scalar<float> prefixed(1.5f);
  internal::tagAndAssignNamesHelper(prefixed, "p_");
  // The naming prefix p_ is swapped for q_, so p_scalarf0 binds as q_scalarf0.
  EXPECT_EQ(prefixed.setArguments(*program, {}, "q_"), 1);
  EXPECT_EQ(uniformFloat(*program, "q_scalarf0"), 1.5f);

  // Only a leading prefix is replaced, never the same letters inside the name.
  Scalar<int> letters(7);
  internal::tagAndAssignNamesHelper(letters, "s");
  EXPECT_EQ(letters.name(), "sscalari0");
  // sscalari0, named with prefix s, binds as gscalari0.
  EXPECT_EQ(letters.setArguments(*program, {}, "g"), 1);
  EXPECT_EQ(uniformInt(*program, "gscalari0"), 7);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ScalarTest, AScalarThatOwnsNoUniformBindsNothing) {
  VALDORAN_REQUIRE_OPENGL();
  auto program = uniformProgram("uniform float scalarf0;\n", "scalarf0");
  ASSERT_TRUE(program);
  // Sets a known value, so the test can tell that nothing below overwrote it.
  program->setArgument("scalarf0", 3.0f);
  Scalar<float> unnamed(1.0f);
  EXPECT_EQ(unnamed.setArguments(*program, {}, ""), 0);
  Scalar<float> visitedTwice(2.0f);
  internal::NamingTable names;
  internal::CounterTable counters;
  visitedTwice.tagAndAssignNames(names, counters, "");
  visitedTwice.tagAndAssignNames(names, counters, "");
  // The scalar gave up ownership on its second visit, so it binds nothing.
  EXPECT_EQ(visitedTwice.setArguments(*program, {}, ""), 0);
  EXPECT_EQ(uniformFloat(*program, "scalarf0"), 3.0f);
}

}  // namespace
}  // namespace Valdoran::ImageMath
