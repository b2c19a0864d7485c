#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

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

}  // namespace
}  // namespace Valdoran::ImageMath
