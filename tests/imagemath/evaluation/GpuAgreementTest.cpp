#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

/// Every catalogued tree evaluated on the GPU (OpenGL on Mesa) and on the CPU
/// gives the same values within the precision of single-precision GPU
/// arithmetic:
/// - decibel values within 1e-3 dB, 8-bit display values within 1,
/// - mixing products within 1e-6 relative,
/// - uniform noise within 1 unit in the last place, Gaussian noise within 1e-4,
/// - values outside a mask exactly (NaN or 0), echo sums in 16 bits within 1.
class GpuAgreementTest : public ::testing::TestWithParam<std::tuple<PixelType, int>> {
 protected:
  void SetUp() override { VALDORAN_REQUIRE_OPENGL(); }

  PixelType type() const { return std::get<0>(GetParam()); }
  int slices() const { return std::get<1>(GetParam()); }

  /// An input of the parameter's pixel type with varied values: integers in
  /// -100 .. 100 (0 .. 200 unsigned), floats in -1.6 .. 1.6 with some zeros and NaNs.
  std::unique_ptr<SharedImage> input(int channels) const {
    auto image = std::make_unique<SharedImage>(ImageDescriptor(type(), {13, 7, slices()}, channels));
    Utils::visitPixelType(
        type(),
        [&](auto tag) {
          using T = decltype(tag);
          fillImage<T>(*image, [](int x, int y, int z, int c) {
            int const k = (x * 37 + y * 101 + z * 53 + c * 11) % 201;
            if constexpr (std::is_floating_point_v<T>) {
              if (k == 17) return std::numeric_limits<T>::quiet_NaN();
              if (k == 23) return T(0);
              // Multiples of 1/64 in -1.6 .. 1.6: exact in half floats too.
              return static_cast<T>((k - 100) / 64.0);
            } else if constexpr (std::is_unsigned_v<T>) {
              return static_cast<T>(k);
            } else {
              return static_cast<T>(k - 100);
            }
          });
        },
        [] {});
    return image;
  }

  /// Evaluates `tree` into a new image of element type R, once on the GPU and
  /// once on the CPU.
  template <typename R, typename Tree>
  std::pair<std::unique_ptr<SharedImage>, std::unique_ptr<SharedImage>> bothWays(Tree const& tree) const {
    auto gpu = tree.template evaluateIntoImage<R>(false);
    EXPECT_TRUE(gpu->template currentRepresentation<GlImage>()) << "not evaluated on the GPU";
    EXPECT_FALSE(gpu->template currentRepresentation<MemImage>());
    GpuEvaluator::CpuOnlyScope cpuOnly;
    auto cpu = tree.template evaluateIntoImage<R>(false);
    return {std::move(gpu), std::move(cpu)};
  }

  template <typename R>
  static void expectClose(SharedImage const& gpu, SharedImage const& cpu, double absolute, double relative) {
    auto const& g = dynamic_cast<TypedImage<R> const&>(*gpu.sharedMem());
    auto const& c = dynamic_cast<TypedImage<R> const&>(*cpu.sharedMem());
    ASSERT_EQ(g.size(), c.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < g.size() && mismatches < 5; ++i) {
      double const a = static_cast<double>(g.pointer()[i]);
      double const b = static_cast<double>(c.pointer()[i]);
      bool const special = std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b);
      bool const agree = special ? (std::isnan(a) && std::isnan(b)) || a == b
                                 : std::fabs(a - b) <= absolute + relative * std::fabs(b);
      if (!agree) {
        ++mismatches;
        ADD_FAILURE() << "element " << i << ": GPU " << a << ", CPU " << b;
      }
    }
  }

  /// The intensity mask of the input's invalid value (NaN for floats, 0 else).
  std::shared_ptr<Mask> mask() const {
    bool const isFloat = type() == PixelType::Float || type() == PixelType::HalfFloat;
    return std::make_shared<IntensityMask>(type(), isFloat ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
  }
};

TEST_P(GpuAgreementTest, MixingProducts) {
  auto in = input(1);
  auto signal = imageOf<float>({13, 7, slices()}, 2, [](int x, int y, int, int c) {
    return c == 0 ? std::cos(0.3f * static_cast<float>(x + y)) : std::sin(0.3f * static_cast<float>(x - y));
  });
  auto [gpu, cpu] = bothWays<float>(Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*in), SigLeaf(*signal)));
  expectClose<float>(*gpu, *cpu, 1e-7, 1e-6);
  CoordSigLeaf coordinate{SigLeaf(*signal)};
  coordinate.setAxisOrder({1, 0, 2});
  coordinate.setOffset({0, -3, 0});
  coordinate.setSize({13, 7, slices()});
  auto [gpu2, cpu2] = bothWays<float>(Catalogue<InLeaf, SigLeaf>::mixing(InLeaf(*in), coordinate));
  expectClose<float>(*gpu2, *cpu2, 1e-7, 1e-6);
}

TEST_P(GpuAgreementTest, DecibelAndDisplayValues) {
  auto one = input(1);
  auto two = input(2);
  auto [g1, c1] = bothWays<float>(decibel(absAmplitude(InLeaf(*one)), 0.5f, 40.0));
  expectClose<float>(*g1, *c1, 1e-3, 0);
  auto [g2, c2] = bothWays<float>(decibel(channelAmplitude(InLeaf(*two)), 0.5f, 40.0));
  expectClose<float>(*g2, *c2, 1e-3, 0);
  auto [g3, c3] = bothWays<unsigned char>(display(decibel(absAmplitude(InLeaf(*one)), 0.5f, 40.0), 40.0));
  expectClose<unsigned char>(*g3, *c3, 1, 0);
  auto [g4, c4] = bothWays<unsigned char>(display(decibel(channelAmplitude(InLeaf(*two)), 0.5f, 40.0), 40.0));
  expectClose<unsigned char>(*g4, *c4, 1, 0);
}

TEST_P(GpuAgreementTest, MaskedValues) {
  auto one = input(1);
  auto two = input(2);
  using Types = Catalogue<InLeaf, SigLeaf>;
  auto [g1, c1] = bothWays<float>(Types::maskedDecibel(InLeaf(*one), mask(), absAmplitude(InLeaf(*one))));
  expectClose<float>(*g1, *c1, 1e-3, 0);
  auto [g2, c2] = bothWays<float>(Types::maskedDecibel(InLeaf(*two), mask(), channelAmplitude(InLeaf(*two))));
  expectClose<float>(*g2, *c2, 1e-3, 0);
  auto [g3, c3] = bothWays<unsigned char>(Types::maskedDisplay(InLeaf(*one), mask(), absAmplitude(InLeaf(*one))));
  expectClose<unsigned char>(*g3, *c3, 1, 0);
  auto [g4, c4] = bothWays<unsigned char>(Types::maskedDisplay(InLeaf(*two), mask(), channelAmplitude(InLeaf(*two))));
  expectClose<unsigned char>(*g4, *c4, 1, 0);
  // Outside the mask both give exactly the fill value.
  auto const& masked = dynamic_cast<TypedImage<unsigned char> const&>(*g3->sharedMem());
  auto const& reference = dynamic_cast<TypedImage<unsigned char> const&>(*c3->sharedMem());
  for (std::size_t i = 0; i < masked.size(); ++i) {
    if (reference.pointer()[i] == 0) {
      EXPECT_EQ(masked.pointer()[i], 0) << i;
    }
  }
}

TEST_P(GpuAgreementTest, StreamNoiseAndEchoSum) {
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
    bool const integer = type() != PixelType::Float && type() != PixelType::HalfFloat;
    double const tolerance = integer ? 1.0 : noiseType == NoiseType::Uniform ? 2.5e-7 : 1e-4;
    double const relative = type() == PixelType::HalfFloat ? 1e-3 : 0.0;
    Utils::visitPixelType(
        type(), [&](auto tag) { expectClose<decltype(tag)>(*frameGpu, *frameCpu, tolerance, relative); }, [] {});
  }
}

/// Values the GPU once stored differently from the CPU: unsigned 32-bit
/// destinations took every value of 2^31 or more, and NaN, as 2147483648;
/// abs(-0) gave +0. Each value is exact in float, so both paths must give
/// the same element bit for bit.
class GpuStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { VALDORAN_REQUIRE_OPENGL(); }

  /// A one-row float image holding `values`.
  static std::unique_ptr<SharedImage> row(std::vector<float> const& values) {
    int const n = static_cast<int>(values.size());
    return imageOf<float>({n, 1, 1}, 1, [&](int x, int, int, int) { return values[static_cast<std::size_t>(x)]; });
  }

  template <typename R, typename Tree>
  static std::pair<std::unique_ptr<SharedImage>, std::unique_ptr<SharedImage>> bothWays(Tree const& tree) {
    auto gpu = tree.template evaluateIntoImage<R>(false);
    EXPECT_TRUE(gpu->template currentRepresentation<GlImage>()) << "not evaluated on the GPU";
    GpuEvaluator::CpuOnlyScope cpuOnly;
    return {std::move(gpu), tree.template evaluateIntoImage<R>(false)};
  }
};

TEST_F(GpuStoreTest, UnsignedThirtyTwoBitStoresKeepTheLowBitsOfTheSixtyFourBitInteger) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    unsigned int stored;
  };
  Case const cases[] = {
      {0.0f, 0u},
      {2.5f, 3u},
      {-1.0f, 4294967295u},
      {-2.5f, 4294967293u},
      {2147483648.0f, 2147483648u},
      {3e9f, 3000000000u},
      {4294967040.0f, 4294967040u},  // the largest float below 2^32
      {4294967296.0f, 0u},
      {4294967296.0f * 3 + 4096.0f, 4096u},
      {-4294967296.0f - 512.0f, 4294966784u},
      {9.223372e18f, 0u},           // 2^63: beyond the 64-bit range
      {1e30f, 0u},
      {nan, 0u},
      {inf, 0u},
      {-inf, 0u},
  };
  std::vector<float> values;
  for (auto const& c : cases) values.push_back(c.value);
  auto const input = row(values);
  auto [gpu, cpu] = bothWays<unsigned int>(InLeaf(*input) * 1.0f);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int const x = static_cast<int>(i);
    EXPECT_EQ(elementOf<unsigned int>(*cpu, x, 0), cases[i].stored) << "CPU, value " << cases[i].value;
    EXPECT_EQ(elementOf<unsigned int>(*gpu, x, 0), cases[i].stored) << "GPU, value " << cases[i].value;
  }
}

TEST_F(GpuStoreTest, AbsKeepsTheSignOfZeroAsOnTheCpu) {
  std::vector<float> const values{-0.0f, 0.0f, -1.5f, 2.25f, -std::numeric_limits<float>::infinity()};
  auto const input = row(values);
  auto const tree = internal::UnaryOpTpl(InLeaf(*input), ImgOps::abs());
  // Into raw destinations, which store the values themselves (a destination
  // with shift 0 stores -0 + 0, that is +0, on both paths).
  auto rawInto = [&](SharedImage& destination) {
    Array<SharedImage, float, false> out(destination, true);
    out = tree;
  };
  ImageDescriptor const d(PixelType::Float, {static_cast<int>(values.size()), 1, 1}, 1);
  SharedImage gpu(std::shared_ptr<Image>(std::make_shared<GlImage>(d)));
  rawInto(gpu);
  EXPECT_TRUE(gpu.currentRepresentation<GlImage>()) << "not evaluated on the GPU";
  SharedImage cpu(d);
  {
    GpuEvaluator::CpuOnlyScope cpuOnly;
    rawInto(cpu);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    int const x = static_cast<int>(i);
    float const c = elementOf<float>(cpu, x, 0);
    float const g = elementOf<float>(gpu, x, 0);
    EXPECT_EQ(c, values[i] < 0.0f ? -values[i] : values[i]) << values[i];
    EXPECT_EQ(g, c) << values[i];
    EXPECT_EQ(std::signbit(g), std::signbit(c)) << values[i];
  }
  EXPECT_TRUE(std::signbit(elementOf<float>(gpu, 0, 0))) << "abs(-0) is -0 on both paths";
}

INSTANTIATE_TEST_SUITE_P(InputTypes, GpuAgreementTest,
                         ::testing::Combine(::testing::Values(PixelType::Char, PixelType::UChar, PixelType::Short,
                                                              PixelType::UShort, PixelType::Float,
                                                              PixelType::HalfFloat),
                                            ::testing::Values(1, 3)),
                         [](auto const& info) {
                           return Utils::pixelTypeName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) > 1 ? "_layered" : "_flat");
                         });

}  // namespace
}  // namespace Valdoran::ImageMath
