#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

TEST(AssignmentTest, ImagesOfOtherElementTypesAreReadThroughConvertedCopies) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  // A 16-bit frame plus a float echo: read in float, stored as 16-bit.
  auto frame = imageOf<short>({3, 2, 1}, 1, [](int x, int, int, int) { return static_cast<short>(100 + x); });
  auto echo = imageOf<float>({3, 2, 1}, 1, [](int, int, int, int) { return 0.75f; });
  Array<SharedImage, void, false> out(*frame);
  out = Catalogue<InLeaf, SigLeaf>::echoSum(SigLeaf(*frame), SigLeaf(*echo));
  EXPECT_EQ(elementOf<short>(*frame, 0, 0), 100);  // 100 + 0.375 rounds down
  EXPECT_EQ(elementOf<short>(*frame, 2, 1), 102);
  out = SigLeaf(*frame) + 0.5f;
  EXPECT_EQ(elementOf<short>(*frame, 0, 0), 101);  // 100.5 rounds away from zero

  // An 8-bit display of a 16-bit input: read as 16-bit, stored as 8-bit.
  auto input = imageOf<short>({2, 1, 1}, 1, [](int, int, int, int) { return static_cast<short>(-300); });
  auto const display = (absAmplitude(InLeaf(*input)) * 0.5).evaluateIntoImage<unsigned char>(false);
  EXPECT_EQ(elementOf<unsigned char>(*display, 1, 0), 150);

  // A double input with a float one: read in double.
  auto exact = imageOf<double>({1, 1, 1}, 1, [](int, int, int, int) { return 0.1; });
  auto single = imageOf<float>({1, 1, 1}, 1, [](int, int, int, int) { return 0.1f; });
  auto const difference =
      internal::BinaryOpTpl(InLeaf(*exact), InLeaf(*single) * -1.0, ImgOps::add()).evaluateIntoImage<double>(false);
  EXPECT_EQ(elementOf<double>(*difference, 0, 0), 0.1 - static_cast<double>(0.1f));
}

TEST(AssignmentTest, AHalfFloatDestinationIsComputedAsFloat) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  SharedImage half(ImageDescriptor(PixelType::HalfFloat, {2, 2, 1}, 1));
  Array<SharedImage, void, false> out(half);
  out = Scalar<float>(1.5f);
  EXPECT_EQ(elementOf<float>(half, 1, 1), 1.5f);
}

TEST(AssignmentTest, ADeclaredDestinationOverAnotherElementTypeIsRefused) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  SharedImage bytes(ImageDescriptor(PixelType::UChar, {2, 2, 1}, 1));
  Array<SharedImage, float, false> out(bytes);
  EXPECT_THROW(out = Scalar<float>(1.0f), std::invalid_argument);
}

TEST(AssignmentTest, TypedConversionViewsImagesOfItsElementTypeOnly) {
  auto shorts = imageOf<short>({2, 2, 1}, 1, [](int, int, int, int) { return static_cast<short>(5); });
  SigLeaf const leaf(*shorts);
  auto const typed = leaf.convertToMemImgExpr<short>();
  static_assert(std::is_same_v<std::decay_t<decltype(typed)>, TypedLeaf<short>>);
  EXPECT_EQ(typed.dataPointer(), dynamic_cast<TypedImage<short>&>(*shorts->mem()).pointer());
  EXPECT_EQ(typed.deviceStrategy(), DeviceStrategy::GpuAllowed);
  EXPECT_THROW(leaf.convertToMemImgExpr<float>(), std::invalid_argument);
  auto bytes = imageOf<unsigned char>({2, 2, 1}, 1, [](int, int, int, int) { return 1; });
  Array<SharedImage, unsigned char, false> const destination(*bytes);
  static_assert(std::is_same_v<decltype(destination.convertToMemImgExpr<double>()),
                               Array<TypedImage<unsigned char>, unsigned char, false>>);
  auto const typedTree = display(decibel(channelAmplitude(InLeaf(*shorts)))).convertToMemImgExpr<short>();
  EXPECT_EQ(typedTree.imgDesc().pixelType(), PixelType::Double);
  // A node copies its operands, and a copied view is CPU-only.
  EXPECT_EQ(typedTree.deviceStrategy(), DeviceStrategy::CpuOnly);
}

}  // namespace
}  // namespace Valdoran::ImageMath
