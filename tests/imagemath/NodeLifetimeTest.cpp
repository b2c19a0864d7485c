/*
 * Checks that heap copies of expression trees can be destroyed through either
 * `internal::GlExprInterface` or `ExprInterface`. It also checks that copies keep their own
 * references to a shared mask. The mask's `use_count` is the probe: each live tree holding the
 * mask adds one to the count, and a copy destroyed too early or never destroyed shows up as a
 * wrong count.
 */
#include "tests/imagemath/support/Catalogue.h"

#include <gtest/gtest.h>

#include <memory>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// A heap copy of `tree`, destroyed through one of its two interfaces.
template <typename Tree>
void deleteThroughShaderHalf(Tree const& tree) {
  // Deleting through the `GlExprInterface` base must release the whole tree. Comparing `numImgs`
  // through `exprInterface()` shows that both interfaces view one object.
  std::unique_ptr<internal::GlExprInterface> owner(new Tree(tree));
  EXPECT_EQ(owner->exprInterface()->numImgs(), tree.numImgs());
}

template <typename Tree>
void deleteThroughCpuFace(Tree const& tree) {
  std::unique_ptr<ExprInterface> owner(new Tree(tree));
  EXPECT_EQ(owner->deviceStrategy(), tree.deviceStrategy());
}

TEST(NodeLifetimeTest, WholeTreesAreReleasedThroughEitherInterface) {
  auto image = makeImage(PixelType::Float, 2);
  auto mask = gpuMask();
  using Types = Catalogue<InLeaf, SigLeaf>;
  {
    auto const masked = Types::maskedDisplay(InLeaf(*image), mask, channelAmplitude(InLeaf(*image)));
    // One reference is the local `mask` and one belongs to `masked`.
    EXPECT_EQ(mask.use_count(), 2);
    deleteThroughShaderHalf(masked);
    deleteThroughCpuFace(masked);
    deleteThroughShaderHalf(masked.condition().lhs());
    deleteThroughCpuFace(masked.condition().lhs());
    deleteThroughShaderHalf(masked.condition().lhs().stash());
    // Every heap copy is gone once its helper returns, so only the same two references remain.
    EXPECT_EQ(mask.use_count(), 2);
    deleteThroughShaderHalf(Types::mixing(InLeaf(*image), SigLeaf(*image)));
    deleteThroughCpuFace(Types::echoSum(SigLeaf(*image), SigLeaf(*image)));
    deleteThroughShaderHalf(internal::DeviceStrategyWrapperTpl(makeNoise(*image, NoiseType::Poisson, 1, 1, 1),
                                                               DeviceStrategy::Limited));
    deleteThroughCpuFace(Scalar<double>(1.0));
    deleteThroughShaderHalf(InLeaf(*image));
  }
  // With `masked` out of scope, only the local reference remains.
  EXPECT_EQ(mask.use_count(), 1);
}

TEST(NodeLifetimeTest, CopiesOfTreesAreIndependentOfTheirSources) {
  auto image = makeImage(PixelType::Float, 1);
  auto mask = gpuMask();
  auto source = std::make_unique<decltype(Catalogue<InLeaf, SigLeaf>::maskedDecibel(
      InLeaf(*image), mask, absAmplitude(InLeaf(*image))))>(
      Catalogue<InLeaf, SigLeaf>::maskedDecibel(InLeaf(*image), mask, absAmplitude(InLeaf(*image))));
  auto const copy = *source;
  // The local `mask`, `*source` and `copy` each hold one reference.
  EXPECT_EQ(mask.use_count(), 3);
  source.reset();
  EXPECT_EQ(mask.use_count(), 2);
  // The copy's stash points its cheap expression at its own entries, not at those of the destroyed
  // source.
  EXPECT_EQ(copy.condition().lhs().stash().cheapExpression().entries(), &copy.condition().lhs().stash().entries());
  EXPECT_EQ(copy.numImgs(), 1);
  // Deep inside the copy, the leaf still reads the same image object: images are referenced, not
  // duplicated.
  EXPECT_EQ(&copy.lhs().lhs().lhs().lhs().lhs().operand().lhs().lhs().operand().image(), image.get());
}

}  // namespace
}  // namespace Valdoran::ImageMath
