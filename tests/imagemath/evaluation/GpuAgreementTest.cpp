/*
 * Holds the mixing and in-place stream tests of the GPU agreement suite, and the suite's one
 * instantiation, which runs every GpuAgreementTest over six pixel types and one or three slices.
 * Each test evaluates once with the GPU allowed and checks that the result stayed on the GPU. It
 * then repeats the evaluation inside a CpuOnlyScope and compares the two element by element.
 */
#include "GpuAgreementTestSupport.h"

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

TEST_P(GpuAgreementTest, MixingProducts) {
  auto in = input(1);
  // The signal has two channels, a cosine of x + y and a sine of x - y, on the same 13 by 7 grid
  // as the input.
  auto signal = imageOf<float>({13, 7, slices()}, 2, [](int x, int y, int, int c) {
    return c == 0 ? std::cos(0.3f * static_cast<float>(x + y)) : std::sin(0.3f * static_cast<float>(x - y));
  });
  auto [gpu, cpu] = bothWays<float>(Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*in), SigLeaf(*signal)));
  expectClose<float>(*gpu, *cpu, 1e-7, 1e-6);
  // Mixes with the same signal read through a coordinate leaf with axis order {1, 0, 2} and offset
  // {0, -3, 0}. The GPU must resolve these coordinates as the CPU does.
  CoordSigLeaf coordinate{SigLeaf(*signal)};
  coordinate.setAxisOrder({1, 0, 2});
  coordinate.setOffset({0, -3, 0});
  coordinate.setSize({13, 7, slices()});
  auto [gpu2, cpu2] = bothWays<float>(Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*in), coordinate));
  expectClose<float>(*gpu2, *cpu2, 1e-7, 1e-6);
}

TEST_P(GpuAgreementTest, StreamNoiseAndEchoSum) {
  // Two copies of the same input are needed because each assignment overwrites its frame in place;
  // the echo image is only read.
  auto frameGpu = input(1);
  auto frameCpu = input(1);
  auto echo = input(1);
  auto assign = [&](SharedImage& frame) {
    Array<SharedImage, void, false> out(frame);
    out = Catalogue<InLeaf, SigLeaf>::echoSum(SigLeaf(frame), SigLeaf(*echo));
  };
  assign(*frameGpu);
  EXPECT_TRUE(frameGpu->currentRepresentation<GlImage>());
  {
    GpuEvaluator::CpuOnlyScope cpuOnly;
    assign(*frameCpu);
  }
  Utils::visitPixelType(
      type(), [&](auto tag) { expectClose<decltype(tag)>(*frameGpu, *frameCpu, 1.0, 1e-6); }, [] {});

  for (auto noiseType : {NoiseType::Uniform, NoiseType::Gaussian, NoiseType::Poisson}) {
    auto noise = [&](SharedImage& frame) {
      Array<SharedImage, void, false> out(frame);
      out = internal::DeviceStrategyWrapperTpl(makeNoise(frame, noiseType, 1.0f, 2.0f, 5), DeviceStrategy::Limited);
    };
    noise(*frameGpu);
    EXPECT_TRUE(frameGpu->currentRepresentation<GlImage>());
    {
      GpuEvaluator::CpuOnlyScope cpuOnly;
      noise(*frameCpu);
    }
    // Integer types may differ by one step. Uniform float noise may differ by about one unit in
    // the last place and other float noise by 1e-4. Half floats also allow 1e-3 relative.
    bool const integer = type() != PixelType::Float && type() != PixelType::HalfFloat;
    double const tolerance = integer ? 1.0 : noiseType == NoiseType::Uniform ? 2.5e-7 : 1e-4;
    double const relative = type() == PixelType::HalfFloat ? 1e-3 : 0.0;
    Utils::visitPixelType(
        type(), [&](auto tag) { expectClose<decltype(tag)>(*frameGpu, *frameCpu, tolerance, relative); }, [] {});
  }
}

// The suite's tests of every source (GpuAgreement*Test.cpp) are instantiated here.
INSTANTIATE_TEST_SUITE_P(InputTypes, GpuAgreementTest,
                         ::testing::Combine(::testing::Values(PixelType::Char, PixelType::UChar, PixelType::Short,
                                                              PixelType::UShort, PixelType::Float,
                                                              PixelType::HalfFloat),
                                            ::testing::Values(1, 3)),
                         [](auto const& info) {
                           // The suffix tells the three-slice instances from the one-slice ones.
                           return Utils::pixelTypeName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) > 1 ? "_layered" : "_flat");
                         });

}  // namespace
}  // namespace Valdoran::ImageMath
