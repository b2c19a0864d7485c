#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/cuda/CpuIsa.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlSharedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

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

/// Values and the halves that a 16-bit float texture of the CPU renderer
/// holds for them: rounded toward zero, limited to the largest finite half.
struct HalfCase {
  float value;
  float half;
};
float const kInfinity = std::numeric_limits<float>::infinity();
HalfCase const kHalfCases[] = {
    {1.5f, 1.5f},
    {1.0f + 0x1.8p-11f, 1.0f},  // nearer the next half up
    {-(1.0f + 0x1.8p-11f), -1.0f},
    {0x1.ffep+14f, 0x1.ffcp+14f},
    {65519.0f, 65504.0f},
    {1e6f, 65504.0f},
    {-70000.0f, -65504.0f},
    {0x1.98p-20f, 0x1.9p-20f},     // subnormal halves lie 2^-24 apart
    {0x1.fffp-15f, 0x1.ff8p-15f},  // just below the smallest normal half
    {3e-8f, 0.0f},
    {-3e-8f, -0.0f},
    {kInfinity, kInfinity},
    {-kInfinity, -kInfinity},
    {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
};

/// The floats of a one-row image, in order.
std::vector<float> rowOf(SharedImage const& image) {
  auto const& memory = dynamic_cast<TypedImage<float> const&>(*image.sharedMem());
  return std::vector<float>(memory.pointer(), memory.pointer() + memory.size());
}

void expectHalves(std::vector<float> const& stored, std::string const& what) {
  ASSERT_EQ(stored.size(), std::size(kHalfCases)) << what;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    float const expected = kHalfCases[i].half;
    bool const same = std::isnan(expected) ? std::isnan(stored[i])
                                           : stored[i] == expected && std::signbit(stored[i]) == std::signbit(expected);
    EXPECT_TRUE(same) << what << ": " << kHalfCases[i].value << " stored as " << stored[i] << ", not " << expected;
  }
}

std::unique_ptr<SharedImage> halfCaseValues() {
  int const count = static_cast<int>(std::size(kHalfCases));
  return imageOf<float>({count, 1, 1}, 1, [](int x, int, int, int) { return kHalfCases[x].value; });
}

// The memory of a half-float image holds what its texture would: every
// instruction set's loop stores halves, also after the destination's scale.
TEST(AssignmentTest, AHalfFloatDestinationHoldsHalves) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  auto const values = halfCaseValues();
  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    SharedImage half(ImageDescriptor(PixelType::HalfFloat, values->descriptor().dimensions(), 1));
    Array<SharedImage, void, false> out(half);
    out = InLeaf(*values);
    expectHalves(rowOf(half), CUDA::cpuIsaName(CUDA::cpuIsa()));

    ImageDescriptor scaled(PixelType::HalfFloat, {2, 1, 1}, 1);
    scaled.setScale(3.0);
    SharedImage thirds(scaled);
    Array<SharedImage, void, false> third(thirds);
    third = Scalar<float>(0.4f);  // 1.2000000476837158 stored
    EXPECT_EQ(elementOf<float>(thirds, 1, 0), 1.19921875f) << CUDA::cpuIsaName(CUDA::cpuIsa());
  }
}

TEST(AssignmentTest, AHalfFloatDestinationHoldsTheHalvesOfItsTexture) {
  VALDORAN_REQUIRE_OPENGL();
  auto const values = halfCaseValues();
  ImageDescriptor const d(PixelType::HalfFloat, values->descriptor().dimensions(), 1);
  auto texture = GL::makeSharedImage(std::make_shared<GlImage>(d));
  Array<SharedImage, void, false> out(*texture);
  out = InLeaf(*values);
  ASSERT_TRUE(texture->currentRepresentation<GlImage>()) << "not evaluated on the GPU";
  expectHalves(rowOf(*texture), "texture");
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
