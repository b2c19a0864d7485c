/*
 * Checks the expression nodes that a catalogue of imaging expressions builds: each binary node's
 * result pixel type, its descriptor's pixel type, its image count of one, and its device strategy.
 * With type-erased leaves, nodes keep the input's pixel type and take the leaf's strategy. A mask
 * that runs only on the CPU, a broadcast to five channels, or a double signal instead makes the
 * node CPU-only. With typed leaves, nodes report Double and CPU-only, and mask tests report UChar.
 * The levels C1 to C9 of the decibel chain are reached by walking lhs() down from the displayed
 * result.
 */
#include "tests/imagemath/support/Catalogue.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::BinaryOpBase;

/// What one binary node of the catalogue reports.
struct Expected {
  PixelType resultType;
  DeviceStrategy strategy;
};

void expectNode(BinaryOpBase const& node, Expected const& expected, char const* shape) {
  SCOPED_TRACE(shape);
  EXPECT_EQ(node.resultType(), expected.resultType);
  EXPECT_EQ(node.imgDesc().pixelType(), expected.resultType);
  EXPECT_EQ(node.numImgs(), 1);
  EXPECT_EQ(node.deviceStrategy(), expected.strategy);
}

/// Checks the nine levels C1 to C9 of the decibel chain over an amplitude.
template <typename A>
void expectDecibelChain(A const& amplitude, Expected const& expected) {
  // display wraps decibel, so c9 is the outermost node; c3's lhs is a unary node, which is why c2
  // is reached through operand().
  auto const c9 = display(decibel(amplitude));
  auto const& c8 = c9.lhs();
  auto const& c7 = c8.lhs();
  auto const& c6 = c7.lhs();
  auto const& c5 = c6.lhs();
  auto const& c4 = c5.lhs();
  auto const& c3 = c4.lhs();
  auto const& c2 = c3.lhs().operand();
  auto const& c1 = c2.lhs();
  expectNode(c1, expected, "C1");
  expectNode(c2, expected, "C2");
  expectNode(c3, expected, "C3");
  expectNode(c4, expected, "C4");
  expectNode(c5, expected, "C5");
  expectNode(c6, expected, "C6");
  expectNode(c7, expected, "C7");
  expectNode(c8, expected, "C8");
  expectNode(c9, expected, "C9");
}

// The scalar operands keep the callers' number types.
using Chain = decltype(display(decibel(absAmplitude(std::declval<InLeaf>()))));
// The display's final add holds a float, the multiply below it a double, and C6's upper clamp
// bound an int.
static_assert(std::is_same_v<decltype(std::declval<Chain>().rhs()), Scalar<float>&>);
static_assert(std::is_same_v<decltype(std::declval<Chain>().lhs().rhs()), Scalar<double>&>);
static_assert(std::is_same_v<decltype(std::declval<Chain>().lhs().lhs().lhs().rhs()), Scalar<int>&>);

class TypeErasedCatalogueTest : public ::testing::TestWithParam<PixelType> {};

TEST_P(TypeErasedCatalogueTest, NodesCacheTheInputTypeAndTakeTheLeafStrategy) {
  PixelType const type = GetParam();
  auto one = makeImage(type, 1);
  auto two = makeImage(type, 2);
  auto floatSignal = makeImage(PixelType::Float, 2);
  // The input leaf's own strategy is what most nodes below are expected to take.
  DeviceStrategy const s = InLeaf(*one).deviceStrategy();
  using Types = Catalogue<InLeaf, SigLeaf>;

  expectDecibelChain(absAmplitude(InLeaf(*one)), {type, s});
  // Channel amplitude over a two-channel input must give the same types and strategy as the
  // absolute amplitude over one channel.
  expectDecibelChain(channelAmplitude(InLeaf(*two)), {type, s});

  expectNode(Types::mixing(InLeaf(*one), SigLeaf(*floatSignal)), {type, s}, "mixing product");
  // A signal leaf given the input's dimensions makes the coordinate-read form of the product,
  // which is expected to behave like the plain one.
  CoordSigLeaf coordinateSignal{SigLeaf(*floatSignal)};
  coordinateSignal.setSize(one->descriptor().dimensions());
  expectNode(Types::mixing(InLeaf(*one), coordinateSignal), {type, s}, "mixing product, coordinate read");
  // Broadcasting the input to 5 channels is expected to make the product CPU-only whatever the
  // leaf's strategy.
  expectNode(internal::BinaryOpTpl(internal::BroadcastChannelsTpl(InLeaf(*one), 5), SigLeaf(*one), ImgOps::mult()),
             {type, DeviceStrategy::CpuOnly}, "mixing product of 5 channels");

  // A mask test reports UChar and takes the strategy of the leaf, unless the mask is CPU-only.
  expectNode(Types::maskTest(InLeaf(*one), gpuMask()), {PixelType::UChar, s}, "mask test");
  expectNode(Types::maskTest(InLeaf(*one), cpuOnlyMask()), {PixelType::UChar, DeviceStrategy::CpuOnly},
             "mask test, CPU-only mask");

  expectNode(Catalogue<InLeaf, SigLeaf>::scaledEcho(SigLeaf(*one)), {type, s}, "scaled echo");
  // The echo sum is expected at minStrategy of the leaf's strategy and Limited.
  DeviceStrategy const limited = internal::minStrategy(s, DeviceStrategy::Limited);
  expectNode(Types::echoSum(SigLeaf(*one), SigLeaf(*one)), {type, limited}, "echo sum");
}

// Runs the suite once per listed pixel type and names each instance after its type.
INSTANTIATE_TEST_SUITE_P(InputTypes, TypeErasedCatalogueTest,
                         ::testing::Values(PixelType::Char, PixelType::UChar, PixelType::Short, PixelType::UShort,
                                           PixelType::Int, PixelType::UInt, PixelType::Float, PixelType::HalfFloat,
                                           PixelType::Double),
                         [](auto const& info) { return Utils::pixelTypeName(info.param); });

// A five-channel float input keeps every level of the channel amplitude chain on the CPU.
TEST(TypeErasedCatalogueStrategyTest, AnInputOfMoreThanFourChannelsKeepsTheChainOnTheCpu) {
  auto wide = makeImage(PixelType::Float, 5);
  expectDecibelChain(channelAmplitude(InLeaf(*wide)), {PixelType::Float, DeviceStrategy::CpuOnly});
}

// The product takes the signal's strategy as well as the input's: a double signal makes it CpuOnly
// while the result type stays Short.
TEST(TypeErasedCatalogueStrategyTest, MixingProductTakesTheSignalStrategyToo) {
  auto in = makeImage(PixelType::Short, 1);
  auto doubleSignal = makeImage(PixelType::Double, 2);
  expectNode(Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*in), SigLeaf(*doubleSignal)),
             {PixelType::Short, DeviceStrategy::CpuOnly}, "mixing product, double signal");
}

template <typename T>
class TypedCatalogueTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(TypedCatalogueTest, ElementTypes);

TYPED_TEST(TypedCatalogueTest, TypedNodesCacheDoubleAndStayOnTheCpu) {
  using T = TypeParam;
  // Typed leaves over 4 by 3 by 2 images make these nodes report Double and CpuOnly, and even a
  // GPU-capable mask leaves the mask test on the CPU.
  PixelType const type = Utils::pixelTypeId<T>();
  TypedImage<T> one(ImageDescriptor(type, {4, 3, 2}, 1));
  TypedImage<T> two(ImageDescriptor(type, {4, 3, 2}, 2));
  Expected const typed{PixelType::Double, DeviceStrategy::CpuOnly};
  using Types = Catalogue<TypedInLeaf<T>, TypedLeaf<T>>;

  expectDecibelChain(absAmplitude(TypedInLeaf<T>(one)), typed);
  expectDecibelChain(channelAmplitude(TypedInLeaf<T>(two)), typed);
  expectNode(Types::mixing(TypedInLeaf<T>(one), TypedLeaf<T>(two)), typed, "mixing product");
  Array<TypedImage<T>, T, true> coordinateSignal(two);
  expectNode(Types::mixing(TypedInLeaf<T>(one), coordinateSignal), typed, "mixing product, coordinate read");
  expectNode(Types::maskTest(TypedInLeaf<T>(one), gpuMask()), {PixelType::UChar, DeviceStrategy::CpuOnly},
             "mask test");
  expectNode(Types::scaledEcho(TypedLeaf<T>(one)), typed, "scaled echo");
  expectNode(Types::echoSum(TypedLeaf<T>(one), TypedLeaf<T>(one)), typed, "echo sum");

  // The masked display select node stays on the CPU and produces one image.
  auto const select = Types::maskedDisplay(TypedInLeaf<T>(one), gpuMask(), absAmplitude(TypedInLeaf<T>(one)));
  EXPECT_EQ(select.deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(select.numImgs(), 1);
}

}  // namespace
}  // namespace Valdoran::ImageMath
