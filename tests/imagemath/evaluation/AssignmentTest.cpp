#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

TEST(AssignmentTest, ResultImagesLiveWhereTheStrategyAllows) {
  VALDORAN_REQUIRE_OPENGL();
  GpuEvaluator::CpuOnlyScope cpuOnly;
  auto gpuInput = imageOf<float>({4, 3, 1}, 1, [](int x, int, int, int) { return static_cast<float>(x); });
  auto cpuInput = imageOf<double>({4, 3, 1}, 1, [](int x, int, int, int) { return static_cast<double>(x); });
  auto const onGpu = (InLeaf(*gpuInput) * 2.0f).evaluateIntoImage<float>(false);
  auto const onCpu = (InLeaf(*cpuInput) * 2.0f).evaluateIntoImage<unsigned char>(false);
  EXPECT_EQ(onGpu->descriptor().pixelType(), PixelType::Float);
  EXPECT_EQ(onCpu->descriptor().pixelType(), PixelType::UChar);
  // Both hold the values on the CPU now: the GPU was switched off.
  EXPECT_EQ(elementOf<float>(*onGpu, 3, 2), 6.0f);
  EXPECT_EQ(elementOf<unsigned char>(*onCpu, 3, 2), 6);
  EXPECT_TRUE(onGpu->currentRepresentation<MemImage>());
  EXPECT_TRUE(onGpu->currentRepresentation<GlImage>() == nullptr);
  // A texture-backed result: the GL image was made for it.
  auto const strategy = (InLeaf(*gpuInput) * 2.0f).deviceStrategy();
  EXPECT_EQ(strategy, DeviceStrategy::GpuAllowed);
}

TEST(AssignmentTest, TheGpuEvaluatorTakesGpuCapableTreesAndLeavesTheMemoryUnmarked) {
  VALDORAN_REQUIRE_OPENGL();
  auto input = imageOf<float>({4, 3, 1}, 1, [](int x, int y, int, int) { return static_cast<float>(x + 10 * y); });
  SharedImage destination(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  Array<SharedImage, float, false> leaf(destination);
  leaf = InLeaf(*input) * 2.0f + 1.0;
  EXPECT_TRUE(destination.currentRepresentation<GlImage>());
  EXPECT_FALSE(destination.currentRepresentation<MemImage>());
  // The memory copy is made on demand.
  EXPECT_EQ(elementOf<float>(destination, 3, 2), 47.0f);
}

TEST(AssignmentTest, ProgramsAreKeptPerContextBySourceText) {
  VALDORAN_REQUIRE_OPENGL();
  GpuEvaluator::clearPrograms();
  auto input = imageOf<float>({4, 3, 1}, 1, [](int, int, int, int) { return 1.0f; });
  SharedImage destination(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  Array<SharedImage, float, false> leaf(destination);
  leaf = InLeaf(*input) * 2.0f;
  leaf = InLeaf(*input) * 3.0f;  // same text, other uniform value
  EXPECT_EQ(GpuEvaluator::cachedPrograms(), 1u);
  EXPECT_EQ(elementOf<float>(destination, 1, 1), 3.0f);
  leaf = InLeaf(*input) + 3.0f;
  EXPECT_EQ(GpuEvaluator::cachedPrograms(), 2u);
  // Another thread has its own context and so its own program.
  std::thread worker([&] {
    GL::ContextManager::get().ensureCurrent();
    Array<SharedImage, float, false> other(destination);
    other = InLeaf(*input) + 3.0f;
  });
  worker.join();
  EXPECT_EQ(GpuEvaluator::cachedPrograms(), 3u);
  EXPECT_EQ(elementOf<float>(destination, 1, 1), 4.0f);
}

TEST(AssignmentTest, TheGpuEvaluatorDeclinesWithoutAContextAndTouchesNothing) {
  auto input = imageOf<float>({4, 3, 1}, 1, [](int, int, int, int) { return 1.0f; });
  SharedImage destination(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  auto const tree = InLeaf(*input) * 2.0f;
  bool accepted = true;
  std::thread worker([&] { accepted = GpuEvaluator::assign(destination, false, tree); });
  worker.join();
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(destination.currentRepresentation<GlImage>());
  EXPECT_FALSE(input->currentRepresentation<GlImage>());
  EXPECT_EQ(elementOf<float>(destination, 0, 0), 0.0f);
  EXPECT_EQ(tree.lhs().name(), "uninitialized");
}

TEST(AssignmentTest, TheGpuEvaluatorDeclinesCpuOnlyTreesAndTheSwitch) {
  VALDORAN_REQUIRE_OPENGL();
  auto doubles = imageOf<double>({2, 2, 1}, 1, [](int, int, int, int) { return 1.0; });
  auto floats = imageOf<float>({2, 2, 1}, 1, [](int, int, int, int) { return 1.0f; });
  SharedImage destination(ImageDescriptor(PixelType::Float, {2, 2, 1}, 1));
  EXPECT_FALSE(GpuEvaluator::assign(destination, false, InLeaf(*doubles) * 2.0f));
  {
    GpuEvaluator::CpuOnlyScope cpuOnly;
    EXPECT_FALSE(GpuEvaluator::isEnabled());
    EXPECT_FALSE(GpuEvaluator::assign(destination, false, InLeaf(*floats) * 2.0f));
  }
  EXPECT_TRUE(GpuEvaluator::isEnabled());
  SharedImage threeChannels(ImageDescriptor(PixelType::Float, {2, 2, 1}, 3));
  EXPECT_FALSE(GpuEvaluator::assign(threeChannels, false, Scalar<float>(1.0f)));
  EXPECT_FALSE(destination.currentRepresentation<GlImage>());
  Log::Capture quiet;
  EXPECT_FALSE(GpuEvaluator::assign(destination, false, makeMaskLeaf(InLeaf(*floats), nullptr) > 0));
}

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

TEST(AssignmentTest, AMaskLeafWithoutMaskIsRefusedBeforeEvaluation) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  Log::Capture quiet;
  auto input = imageOf<float>({2, 2, 1}, 1, [](int, int, int, int) { return 1.0f; });
  auto const tree = internal::SelectTpl(makeMaskLeaf(InLeaf(*input), nullptr) > 0, InLeaf(*input) * 1.0f,
                                        Scalar<float>(0.0f));
  EXPECT_THROW(tree.evaluateIntoImage<float>(false), std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::ImageMath
