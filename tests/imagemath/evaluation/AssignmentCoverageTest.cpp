#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

/// Images that do not cover the destination are refused on both paths alike,
/// before anything is written (the GPU once read a smaller image at its edge
/// and a missing channel as 0, without an error).
class CoverageTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (onGpu()) {
      VALDORAN_REQUIRE_OPENGL();
    } else {
      m_cpuOnly.emplace();
    }
  }
  bool onGpu() const { return GetParam(); }

  /// The text of the std::invalid_argument that `assign` throws, or "".
  template <typename F>
  static std::string refusal(F&& assign) {
    try {
      assign();
    } catch (std::invalid_argument const& e) {
      return e.what();
    }
    return "";
  }

 private:
  std::optional<GpuEvaluator::CpuOnlyScope> m_cpuOnly;
};

TEST_P(CoverageTest, ImagesThatDoNotCoverTheDestinationAreRefused) {
  struct Case {
    char const* name;
    Eigen::Vector3i leafSize;
    int leafChannels;
    Eigen::Vector3i destinationSize;
    int destinationChannels;
  };
  Case const cases[] = {
      {"smaller image", {2, 2, 1}, 1, {4, 4, 1}, 1},
      {"fewer slices", {4, 4, 1}, 1, {4, 4, 2}, 1},
      {"fewer channels", {4, 4, 1}, 1, {4, 4, 1}, 2},
      {"two channels into four", {4, 4, 1}, 2, {4, 4, 1}, 4},
  };
  for (auto const& c : cases) {
    auto leaf = imageOf<float>(c.leafSize, c.leafChannels, [](int, int, int, int) { return 1.0f; });
    SharedImage destination(ImageDescriptor(PixelType::Float, c.destinationSize, c.destinationChannels));
    fillImage<float>(destination, [](int, int, int, int) { return 7.0f; });
    Array<SharedImage, void, false> out(destination);
    EXPECT_EQ(refusal([&] { out = InLeaf(*leaf) * 2.0f; }),
              "An image of the expression does not cover the destination " + destination.descriptor().toString())
        << c.name;
    EXPECT_EQ(elementOf<float>(destination, 0, 0), 7.0f) << c.name;

    // An image of the destination's shape is evaluated, on the path asked for.
    auto fits = imageOf<float>(c.destinationSize, c.destinationChannels, [](int, int, int, int) { return 1.0f; });
    out = InLeaf(*fits) * 2.0f;
    EXPECT_EQ(destination.currentRepresentation<GlImage>() != nullptr, onGpu()) << c.name;
    EXPECT_EQ(elementOf<float>(destination, 0, 0), 2.0f) << c.name;
  }
  // A three-channel destination has no OpenGL form: the CPU refuses it either way.
  auto twoChannels = imageOf<float>({4, 4, 1}, 2, [](int, int, int, int) { return 1.0f; });
  SharedImage threeChannel(ImageDescriptor(PixelType::Float, {4, 4, 1}, 3));
  Array<SharedImage, void, false> wide(threeChannel);
  EXPECT_THROW(wide = SigLeaf(*twoChannels) * 2.0f, std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, CoverageTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Gpu" : "Cpu"; });

}  // namespace
}  // namespace Valdoran::ImageMath
