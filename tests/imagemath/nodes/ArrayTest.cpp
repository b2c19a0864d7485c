/*
 * Tests the leaf nodes that read images. It covers how InLeaf, SigLeaf, CoordSigLeaf and the typed
 * views choose a device strategy, which data pointer each exposes, and how descriptors follow an
 * image whose storage is replaced. It also covers what copies keep or reset, setter return values,
 * coordinate mappings, and the shader source and uniform declarations the leaves emit. Most tests
 * build images through makeImage from the shared fixtures.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

// One row of the strategy table: pixel type, channel count, and the strategy every type-erased
// leaf must report.
struct StrategyCase {
  PixelType type;
  int channels;
  DeviceStrategy expected;
};

// In these cases, float, half-float and the 8- and 16-bit integer types allow the GPU up to four
// channels. Double, Int and UInt, and five or six channels, are CPU only.
TEST(ArrayTest, TypeErasedLeafAllowsTheGpuForFewChannelsOfTextureTypes) {
  StrategyCase const cases[] = {
      {PixelType::Float, 4, DeviceStrategy::GpuAllowed},  {PixelType::Float, 5, DeviceStrategy::CpuOnly},
      {PixelType::Float, 1, DeviceStrategy::GpuAllowed},  {PixelType::HalfFloat, 1, DeviceStrategy::GpuAllowed},
      {PixelType::Char, 1, DeviceStrategy::GpuAllowed},   {PixelType::UChar, 1, DeviceStrategy::GpuAllowed},
      {PixelType::Short, 2, DeviceStrategy::GpuAllowed},  {PixelType::UShort, 3, DeviceStrategy::GpuAllowed},
      {PixelType::Double, 1, DeviceStrategy::CpuOnly},    {PixelType::Int, 1, DeviceStrategy::CpuOnly},
      {PixelType::UInt, 1, DeviceStrategy::CpuOnly},      {PixelType::Short, 6, DeviceStrategy::CpuOnly},
  };
  for (auto const& c : cases) {
    auto image = makeImage(c.type, c.channels);
    SCOPED_TRACE(image->descriptor().toString());
    EXPECT_EQ(InLeaf(*image).deviceStrategy(), c.expected);
    EXPECT_EQ(SigLeaf(*image).deviceStrategy(), c.expected);
    // All three type-erased leaf kinds must agree, including a CoordSigLeaf built from a SigLeaf.
    EXPECT_EQ(CoordSigLeaf(SigLeaf(*image)).deviceStrategy(), c.expected);
  }
}

// Typed views report CpuOnly and expose the image's own element pointer, for const images as well.
TEST(ArrayTest, ViewsAreCpuOnlyAndHoldTheirElements) {
  TypedImage<float> image(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  TypedLeaf<float> leaf(image);
  EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(leaf.dataPointer(), image.pointer());
  TypedImage<short> const constImage(ImageDescriptor(PixelType::Short, {4, 3, 1}, 2));
  TypedInLeaf<short> const constLeaf(constImage);
  EXPECT_EQ(constLeaf.dataPointer(), constImage.pointer());
  EXPECT_EQ(constLeaf.imgDesc(), constImage.descriptor());
}

TEST(ArrayTest, DeclaredDestinationHoldsTheCpuElementsAndTypeErasedLeavesNone) {
  auto image = makeImage(PixelType::Float, 1);
  Array<SharedImage, float, false> destination(*image);
  // The declared-type destination exposes the bytes of the image's memory.
  EXPECT_EQ(static_cast<void*>(destination.dataPointer()), image->mem()->data());
  // Type-erased leaves expose no element pointer; their elements are reached through the image.
  EXPECT_EQ(SigLeaf(*image).dataPointer(), nullptr);
  EXPECT_EQ(InLeaf(*image).dataPointer(), nullptr);
}

TEST(ArrayTest, DescriptorFollowsTheImageOnEveryCall) {
  auto image = makeImage(PixelType::Short, 1, {4, 3, 1});
  InLeaf const leaf(*image);
  EXPECT_EQ(leaf.imgDesc(), image->descriptor());
  // Replacing the image's memory with a float volume changes what imgDesc returns, so the
  // descriptor is read from the image on every call.
  image->assign(std::shared_ptr<MemImage>(MemImage::create(ImageDescriptor(PixelType::Float, {8, 2, 3}, 2))));
  EXPECT_EQ(leaf.imgDesc(), image->descriptor());
  // The strategy is fixed when built; a copy takes it anew.
  EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategy::GpuAllowed);
  image->assign(std::shared_ptr<MemImage>(MemImage::create(ImageDescriptor(PixelType::Double, {8, 2, 3}, 2))));
  // The strategy chosen from the short image is kept even after the image becomes double.
  EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategy::GpuAllowed);
  // A copy works the strategy out again, and a double image makes it CpuOnly.
  EXPECT_EQ(InLeaf(leaf).deviceStrategy(), DeviceStrategy::CpuOnly);
}

TEST(ArrayTest, CopiesStartUnnamedAndKeepSamplingSettings) {
  auto image = makeImage(PixelType::Float, 1);
  Eigen::Vector4f const border(1, 2, 3, 4);
  SigLeaf leaf(*image, true, MagFilter::Linear, Wrap::ClampToBorder, border);
  // Naming with an empty prefix gives "image0" and sets the GL flag.
  internal::tagAndAssignNamesHelper(leaf, "");
  EXPECT_EQ(leaf.name(), "image0");
  EXPECT_TRUE(leaf.glFlag());

  SigLeaf const copy(leaf);
  // A copy is unnamed and unflagged but keeps the image, raw flag, filter, wrap and border colour.
  EXPECT_EQ(copy.name(), "uninitialized");
  EXPECT_FALSE(copy.glFlag());
  EXPECT_EQ(&copy.image(), image.get());
  EXPECT_TRUE(copy.raw());
  EXPECT_EQ(copy.magFilter(), MagFilter::Linear);
  EXPECT_EQ(copy.wrap(), Wrap::ClampToBorder);
  EXPECT_EQ(copy.borderColor(), border);
  EXPECT_EQ(InLeaf(*image).name(), "uninitialized");
}

TEST(ArrayTest, SamplingSettersReportWhetherTheValueChanged) {
  auto image = makeImage(PixelType::Float, 1);
  SigLeaf leaf(*image);
  EXPECT_FALSE(leaf.setMagFilter(MagFilter::Nearest));
  EXPECT_TRUE(leaf.setMagFilter(MagFilter::Linear));
  EXPECT_EQ(leaf.magFilter(), MagFilter::Linear);
  EXPECT_FALSE(leaf.setMagFilter(MagFilter::Linear));
  EXPECT_FALSE(leaf.setWrap(Wrap::ClampToEdge));
  EXPECT_TRUE(leaf.setWrap(Wrap::ClampToBorder));
  EXPECT_EQ(leaf.wrap(), Wrap::ClampToBorder);
  EXPECT_FALSE(leaf.setWrap(Wrap::ClampToBorder));
}

TEST(ArrayTest, LeavesHaveNoChildrenAndSpanOneImage) {
  auto image = makeImage(PixelType::UChar, 3);
  SigLeaf leaf(*image);
  SigLeaf const& constLeaf = leaf;
  // The const and non-const children() both return empty.
  EXPECT_TRUE(leaf.children().empty());
  EXPECT_TRUE(constLeaf.children().empty());
  EXPECT_EQ(leaf.numImgs(), 1);
  TypedImage<double> typed(ImageDescriptor(PixelType::Double, {2, 2, 1}, 1));
  EXPECT_EQ(TypedLeaf<double>(typed).numImgs(), 1);
}

TEST(ArrayTest, CoordinateReadLeafReportsItsOwnExtent) {
  auto image = makeImage(PixelType::Float, 2, {64, 1, 1});
  image->mem();
  ImageDescriptor source = image->descriptor();
  CoordSigLeaf leaf{SigLeaf(*image)};
  // The coordinate leaf's extent is set independently of its 64 × 1 × 1 source.
  leaf.setSize({64, 128, 3});
  ImageDescriptor const d = leaf.imgDesc();
  // Dimensions come from setSize; channels, pixel type, spacing, shift and scale come from the
  // source image.
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(64, 128, 3));
  EXPECT_EQ(d.channels(), 2);
  EXPECT_EQ(d.pixelType(), PixelType::Float);
  EXPECT_EQ(d.spacing(), source.spacing());
  EXPECT_EQ(d.shift(), source.shift());
  EXPECT_EQ(d.scale(), source.scale());
}

TEST(ArrayTest, CoordinateMappingKeepsTheInverseAxisOrderAndTravelsWithCopies) {
  auto image = makeImage(PixelType::Float, 1);
  CoordSigLeaf leaf{SigLeaf(*image)};
  // A new coordinate leaf has the identity axis order and a zero offset.
  EXPECT_EQ(leaf.mapping().axisOrder, Eigen::Vector3i(0, 1, 2));
  EXPECT_EQ(leaf.mapping().inverseAxisOrder, Eigen::Vector3i(0, 1, 2));
  EXPECT_EQ(leaf.mapping().offset, Eigen::Vector3i::Zero());
  leaf.setAxisOrder({1, 2, 0});
  leaf.setOffset({-2, 0, 0});
  leaf.setSize({3, 4, 4});
  // The inverse puts each axis back: axisOrder (1, 2, 0) sends 0→1, 1→2 and 2→0, so inverse[1] =
  // 0, inverse[2] = 1 and inverse[0] = 2.
  EXPECT_EQ(leaf.mapping().inverseAxisOrder, Eigen::Vector3i(2, 0, 1));
  CoordSigLeaf const copy(leaf);
  EXPECT_EQ(copy.mapping(), leaf.mapping());
  // A repeated axis and an axis of 3 are rejected with std::invalid_argument.
  EXPECT_THROW(leaf.setAxisOrder({0, 0, 2}), std::invalid_argument);
  EXPECT_THROW(leaf.setAxisOrder({0, 1, 3}), std::invalid_argument);
  // The rejected calls left the earlier order in place.
  EXPECT_EQ(leaf.mapping().axisOrder, Eigen::Vector3i(1, 2, 0));
}

TEST(ArrayTest, ShaderHalfReadsTheTextureOfItsImage) {
  auto image = makeImage(PixelType::Short, 1, {4, 3, 1});
  InLeaf leaf(*image);
  // A non-raw leaf reads through its scale and shift uniforms.
  EXPECT_EQ(leaf.evalString(true), "valdoranReadLinear(image0, image0Scale, image0Shift)");
  std::string uniforms;
  leaf.getUniformDefinitionList(uniforms, {}, "");
  // The 4 × 3 × 1 short image is declared as an integer 2D sampler.
  EXPECT_EQ(uniforms, "uniform isampler2D image0;\nuniform float image0Scale;\nuniform float image0Shift;\n");
  EXPECT_EQ(leaf.glSourceImage(), image.get());

  auto volume = makeImage(PixelType::Float, 2, {4, 3, 5});
  Array<SharedImage, void, false> raw(*volume, true);
  internal::tagAndAssignNamesHelper(raw, "p_");
  uniforms.clear();
  raw.getUniformDefinitionList(uniforms, {}, "");
  // The raw volume of depth 5 is declared as a 2D array sampler with the p_ prefix and no scale or
  // shift uniforms.
  EXPECT_EQ(uniforms, "uniform sampler2DArray p_image0;\n");
  // Without scale and shift uniforms, the raw leaf reads with literal 1.0 and 0.0 in their place.
  EXPECT_EQ(raw.evalString(false), "valdoranReadLinear(p_image0, 1.0, 0.0)");

  CoordSigLeaf coordinate{SigLeaf(*volume, false, MagFilter::Nearest, Wrap::ClampToBorder, {0.5f, 0, 0, 1})};
  coordinate.setAxisOrder({1, 0, 2});
  coordinate.setOffset({-2, 0, 0});
  // The offset and axis order become ivec3 literals, and the border colour becomes a vec4.
  EXPECT_EQ(coordinate.evalString(true),
            "valdoranReadCoordinate(image0, ivec3(-2, 0, 0), ivec3(1, 0, 2), true, vec4(0.5, 0.0, 0.0, 1.0), "
            "image0Scale, image0Shift)");

  TypedImage<float> typed(ImageDescriptor(PixelType::Float, {2, 2, 1}, 1));
  // A typed view has no source image for the shader.
  EXPECT_EQ(TypedLeaf<float>(typed).glSourceImage(), nullptr);
}

}  // namespace
}  // namespace Valdoran::ImageMath
