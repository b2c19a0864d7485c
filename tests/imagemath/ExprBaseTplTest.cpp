/*
 * Checks the expression builders of the image math templates. At compile time, it checks which
 * node types the +, *, >, clamp, makeMaskLeaf, decibel and display builders produce, with each
 * number keeping its own scalar type. At run time, it checks that a builder copies its operand
 * expression and stores the number. It also checks that scalar names are carried from a tagged
 * operand while leaf names are not, that the decibel chain holds its derived constants, and how
 * makeMaskLeaf shares a mask or logs its absence.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::BinaryOpTpl;
using internal::UnaryOpTpl;

// The builders' result types: a number keeps its own type.
using Leaf = InLeaf;
static_assert(std::is_same_v<decltype(std::declval<Leaf>() + 1.0f), BinaryOpTpl<ImgOps::add, Leaf, Scalar<float>>>);
static_assert(std::is_same_v<decltype(std::declval<Leaf>() + 1.0), BinaryOpTpl<ImgOps::add, Leaf, Scalar<double>>>);
static_assert(std::is_same_v<decltype(std::declval<Leaf>() * 2), BinaryOpTpl<ImgOps::mult, Leaf, Scalar<int>>>);
static_assert(std::is_same_v<decltype(std::declval<MaskLeaf<Leaf>>() > 0),
                             BinaryOpTpl<ImgOps::greater, MaskLeaf<Leaf>, Scalar<int>>>);
// clamp builds a max with the lower bound inside and a min with the upper bound outside, and each
// bound keeps its own type.
static_assert(std::is_same_v<decltype(std::declval<Leaf>().clamp(1.0, 2)),
                             BinaryOpTpl<ImgOps::min, BinaryOpTpl<ImgOps::max, Leaf, Scalar<double>>, Scalar<int>>>);
static_assert(std::is_same_v<decltype(makeMaskLeaf(std::declval<Leaf>(), nullptr)), MaskLeaf<Leaf>>);

// The log compression's decibel chain over both amplitudes, spelled out.
template <typename A>
using DecibelC6 = BinaryOpTpl<
    ImgOps::min,
    BinaryOpTpl<ImgOps::max,
                BinaryOpTpl<ImgOps::mult,
                            BinaryOpTpl<ImgOps::divide,
                                        UnaryOpTpl<ImgOps::log, BinaryOpTpl<ImgOps::divide,
                                                                            BinaryOpTpl<ImgOps::max, A, Scalar<float>>,
                                                                            Scalar<float>>>,
                                        Scalar<double>>,
                            Scalar<float>>,
                Scalar<double>>,
    Scalar<int>>;
// The display stage adds, multiplies and adds again on top of C6, with double, double and float
// operands.
template <typename A>
using DisplayC9 = BinaryOpTpl<ImgOps::add,
                              BinaryOpTpl<ImgOps::mult, BinaryOpTpl<ImgOps::add, DecibelC6<A>, Scalar<double>>,
                                          Scalar<double>>,
                              Scalar<float>>;
using AbsA = UnaryOpTpl<ImgOps::abs, Leaf>;
using IqA = UnaryOpTpl<ImgOps::sqrt,
                       internal::ChannelReductionTpl<ImgOps::add, UnaryOpTpl<ImgOps::pow2, Leaf>>>;
// Both amplitudes, the absolute value and the square root of the summed squared channels, go
// through the same decibel chain shape.
static_assert(std::is_same_v<decltype(decibel(std::declval<AbsA>())), DecibelC6<AbsA>>);
static_assert(std::is_same_v<decltype(decibel(std::declval<IqA>())), DecibelC6<IqA>>);
static_assert(std::is_same_v<decltype(display(decibel(std::declval<IqA>()))), DisplayC9<IqA>>);

TEST(ExprBaseTplTest, AddingANumberCopiesTheExpressionAndKeepsTheNumber) {
  auto image = makeImage(PixelType::Short, 1);
  InLeaf const leaf(*image);
  // Tagging names the original leaf "image0"; the sum's copy of the leaf, made afterwards, does
  // not carry that name and stays "uninitialized".
  internal::tagAndAssignNamesHelper(leaf, "");
  auto const sum = leaf + 1.0f;
  EXPECT_EQ(sum.rhs().value(), 1.0f);
  EXPECT_EQ(&sum.lhs().image(), image.get());
  // The sum's lhs is a separate object that refers to the same image.
  EXPECT_NE(static_cast<void const*>(&sum.lhs()), static_cast<void const*>(&leaf));
  EXPECT_EQ(sum.lhs().name(), "uninitialized");
  EXPECT_EQ(leaf.name(), "image0");
  EXPECT_EQ(sum.imgDesc().pixelType(), PixelType::Short);
  EXPECT_EQ(sum.rhs().name(), "uninitialized");
  // An untagged scalar does not own a uniform.
  EXPECT_FALSE(sum.rhs().ownsUniform());
  // Numbers 0.0 and 1.0 are stored in the node like any other number.
  EXPECT_EQ((leaf + 0.0).rhs().value(), 0.0);
  EXPECT_EQ((leaf * 1.0).rhs().value(), 1.0);
}

TEST(ExprBaseTplTest, ClampPutsTheLowerBoundInsideAndTheUpperOutside) {
  auto image = makeImage(PixelType::Float, 1);
  auto const clamped = InLeaf(*image).clamp(-50.0, 0);
  EXPECT_EQ(clamped.rhs().value(), 0);
  EXPECT_EQ(clamped.lhs().rhs().value(), -50.0);
  // evalString shows the text each operator generates, with the upper bound applied last.
  EXPECT_EQ(clamped.op().evalString("x", "hi"), "min((x), (hi))");
  EXPECT_EQ(clamped.lhs().op().evalString("x", "lo"), "max((x), (lo))");
  // Bounds are neither compared nor swapped.
  auto const reversed = InLeaf(*image).clamp(5, 1.5f);
  EXPECT_EQ(reversed.lhs().rhs().value(), 5);
  EXPECT_EQ(reversed.rhs().value(), 1.5f);
}

TEST(ExprBaseTplTest, ABuilderOnATaggedExpressionCopiesItsScalarNames) {
  auto image = makeImage(PixelType::Float, 1);
  auto const scaled = InLeaf(*image) * 2.0f;
  internal::tagAndAssignNamesHelper(scaled, "");
  // Once the expression is tagged, its float scalar is named "scalarf0" and owns its uniform; the
  // copy inside the new sum keeps both, while the leaf and the new scalar stay "uninitialized".
  auto const shifted = scaled + 1.0;
  EXPECT_EQ(shifted.lhs().rhs().name(), "scalarf0");
  EXPECT_TRUE(shifted.lhs().rhs().ownsUniform());
  EXPECT_EQ(shifted.lhs().lhs().name(), "uninitialized");
  EXPECT_EQ(shifted.rhs().name(), "uninitialized");
}

TEST(ExprBaseTplTest, DecibelChainCarriesTheInputTypeAndItsNumbers) {
  auto image = makeImage(PixelType::Short, 2);
  // Amplitude divided by 0.1, then natural log divided by ln 10 and times 20, gives decibels;
  // these are clamped to [-60, 0], shifted by 60, scaled by 254/60 and raised by 1. For example,
  // an amplitude of 0.1 gives 0 dB, then 60, then 254, then 255, and 0.01 gives -20 dB, then 40,
  // then about 169.3, then about 170.3.
  auto const c9 = display(decibel(channelAmplitude(InLeaf(*image)), 0.1f, 60.0), 60.0);
  EXPECT_EQ(c9.imgDesc().pixelType(), PixelType::Short);
  EXPECT_EQ(c9.imgDesc().channels(), 1);
  EXPECT_EQ(c9.rhs().value(), 1.0f);
  EXPECT_EQ(c9.lhs().rhs().value(), 254.0 / 60.0);
  EXPECT_EQ(c9.lhs().lhs().rhs().value(), 60.0);
  auto const& c6 = c9.lhs().lhs().lhs();
  EXPECT_EQ(c6.rhs().value(), 0);
  EXPECT_EQ(c6.lhs().rhs().value(), -60.0);
  EXPECT_EQ(c6.lhs().lhs().rhs().value(), 20.0f);
  EXPECT_EQ(c6.lhs().lhs().lhs().rhs().value(), 2.302585092994046);
  EXPECT_EQ(c6.lhs().lhs().lhs().lhs().operand().rhs().value(), 0.1f);
  EXPECT_EQ(c9.numImgs(), 1);
  // A two-channel Short input leaves this chain allowed on the GPU.
  EXPECT_EQ(c9.deviceStrategy(), DeviceStrategy::GpuAllowed);
}

TEST(ExprBaseTplTest, MaskTestComparesTheMaskLeafWithAnIntZero) {
  auto image = makeImage(PixelType::Float, 1);
  auto mask = gpuMask();
  // Comparing with 0 stores an int zero, and the test node reports UChar.
  auto const test = makeMaskLeaf(InLeaf(*image), mask) > 0;
  EXPECT_EQ(test.rhs().value(), 0);
  EXPECT_EQ(test.imgDesc().pixelType(), PixelType::UChar);
  EXPECT_EQ(test.lhs().mask(), mask);
}

TEST(ExprBaseTplTest, MakeMaskLeafSharesTheMaskForTheLeafsLifetime) {
  auto image = makeImage(PixelType::Float, 1);
  std::shared_ptr<Mask> mask = cpuOnlyMask();
  {
    // The leaf holds one extra shared reference to the mask while it lives, so use_count rises
    // from 1 to 2 and falls back to 1 once the leaf goes out of scope.
    auto const leaf = makeMaskLeaf(InLeaf(*image), mask);
    EXPECT_EQ(mask.use_count(), 2);
    EXPECT_EQ(leaf.mask().get(), mask.get());
  }
  EXPECT_EQ(mask.use_count(), 1);
}

TEST(ExprBaseTplTest, MakeMaskLeafWithoutMaskLogsOnceAndStillBuilds) {
  auto image = makeImage(PixelType::Float, 1);
  // Capturing from Trace level upward shows that a null mask produces exactly one entry, an Error
  // with an empty category, and the expression is still built with a null mask.
  Log::Capture capture(Log::Trace);
  auto const test = makeMaskLeaf(InLeaf(*image), nullptr) > 0;
  ASSERT_EQ(capture.count(), 1u);
  auto const entry = capture.entries().front();
  EXPECT_EQ(entry.level, Log::Error);
  EXPECT_EQ(entry.category, "");
  EXPECT_EQ(entry.message, "No mask provided!");
  EXPECT_EQ(test.lhs().mask(), nullptr);
}

}  // namespace
}  // namespace Valdoran::ImageMath
