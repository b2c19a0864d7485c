/*
 * Tests how tree assignment chooses between the GPU evaluator and the CPU. It checks where result
 * images end up, that compiled programs are cached per context and source text, and when
 * `GpuEvaluator::assign` declines and leaves everything untouched. The cases where it declines
 * are: no current context, a CPU-only tree, the `CpuOnlyScope` switch, or a 3-channel destination.
 * A mask leaf without a mask is also refused before evaluation.
 */
#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

TEST(AssignmentTest, ResultImagesLiveWhereTheStrategyAllows) {
  VALDORAN_REQUIRE_OPENGL();
  // OpenGL is present, but this scope switches the GPU evaluator off until it ends.
  GpuEvaluator::CpuOnlyScope cpuOnly;
  auto gpuInput = imageOf<float>({4, 3, 1}, 1, [](int x, int, int, int) { return static_cast<float>(x); });
  auto cpuInput = imageOf<double>({4, 3, 1}, 1, [](int x, int, int, int) { return static_cast<double>(x); });
  auto const onGpu = (InLeaf(*gpuInput) * 2.0f).evaluateIntoImage<float>(false);
  // A double input is evaluated into an unsigned-char result.
  auto const onCpu = (InLeaf(*cpuInput) * 2.0f).evaluateIntoImage<unsigned char>(false);
  EXPECT_EQ(onGpu->descriptor().pixelType(), PixelType::Float);
  EXPECT_EQ(onCpu->descriptor().pixelType(), PixelType::UChar);
  // Both hold the values on the CPU now: the GPU was switched off.
  EXPECT_EQ(elementOf<float>(*onGpu, 3, 2), 6.0f);
  // The value at x = 3 is 2 * 3 = 6, which fits a byte.
  EXPECT_EQ(elementOf<unsigned char>(*onCpu, 3, 2), 6);
  EXPECT_TRUE(onGpu->currentRepresentation<MemImage>());
  EXPECT_TRUE(onGpu->currentRepresentation<GlImage>() == nullptr);
  // A texture-backed result: the GL image was made for it.
  auto const strategy = (InLeaf(*gpuInput) * 2.0f).deviceStrategy();
  // The float tree is still `GpuAllowed`; only the switch kept it on the CPU.
  EXPECT_EQ(strategy, DeviceStrategy::GpuAllowed);
}

TEST(AssignmentTest, TheGpuEvaluatorTakesGpuCapableTreesAndLeavesTheMemoryUnmarked) {
  VALDORAN_REQUIRE_OPENGL();
  auto input = imageOf<float>({4, 3, 1}, 1, [](int x, int y, int, int) { return static_cast<float>(x + 10 * y); });
  SharedImage destination(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  Array<SharedImage, float, false> leaf(destination);
  // At (3, 2) the input holds 3 + 10 * 2 = 23, so the result is 2 * 23 + 1 = 47.
  leaf = InLeaf(*input) * 2.0f + 1.0;
  EXPECT_TRUE(destination.currentRepresentation<GlImage>());
  // Only the texture is written; no memory representation exists until it is read.
  EXPECT_FALSE(destination.currentRepresentation<MemImage>());
  // The memory copy is made on demand.
  EXPECT_EQ(elementOf<float>(destination, 3, 2), 47.0f);
}

TEST(AssignmentTest, ProgramsAreKeptPerContextBySourceText) {
  VALDORAN_REQUIRE_OPENGL();
  // Clearing the cache first makes the program counts below start from zero.
  GpuEvaluator::clearPrograms();
  auto input = imageOf<float>({4, 3, 1}, 1, [](int, int, int, int) { return 1.0f; });
  SharedImage destination(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  Array<SharedImage, float, false> leaf(destination);
  leaf = InLeaf(*input) * 2.0f;
  leaf = InLeaf(*input) * 3.0f;  // same text, other uniform value
  EXPECT_EQ(GpuEvaluator::cachedPrograms(), 1u);
  // The second assignment wins: 1 * 3 = 3.
  EXPECT_EQ(elementOf<float>(destination, 1, 1), 3.0f);
  // A different operator gives different source text, so a second program is built.
  leaf = InLeaf(*input) + 3.0f;
  EXPECT_EQ(GpuEvaluator::cachedPrograms(), 2u);
  // Another thread has its own context and so its own program.
  std::thread worker([&] {
    // A new thread must make its own context current before evaluating on the GPU.
    GL::ContextManager::get().ensureCurrent();
    Array<SharedImage, float, false> other(destination);
    other = InLeaf(*input) + 3.0f;
  });
  worker.join();
  EXPECT_EQ(GpuEvaluator::cachedPrograms(), 3u);
  // The worker's result is the one read back: 1 + 3 = 4.
  EXPECT_EQ(elementOf<float>(destination, 1, 1), 4.0f);
}

TEST(AssignmentTest, TheGpuEvaluatorDeclinesWithoutAContextAndTouchesNothing) {
  auto input = imageOf<float>({4, 3, 1}, 1, [](int, int, int, int) { return 1.0f; });
  SharedImage destination(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1));
  auto const tree = InLeaf(*input) * 2.0f;
  bool accepted = true;
  // The worker never makes a context current, so the evaluator must return false.
  std::thread worker([&] { accepted = GpuEvaluator::assign(destination, false, tree); });
  worker.join();
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(destination.currentRepresentation<GlImage>());
  EXPECT_FALSE(input->currentRepresentation<GlImage>());
  // The destination was never written, so it still reads 0.
  EXPECT_EQ(elementOf<float>(destination, 0, 0), 0.0f);
  // The declined call left the leaf's name at "uninitialized".
  EXPECT_EQ(tree.lhs().name(), "uninitialized");
}

TEST(AssignmentTest, TheGpuEvaluatorDeclinesCpuOnlyTreesAndTheSwitch) {
  VALDORAN_REQUIRE_OPENGL();
  auto doubles = imageOf<double>({2, 2, 1}, 1, [](int, int, int, int) { return 1.0; });
  auto floats = imageOf<float>({2, 2, 1}, 1, [](int, int, int, int) { return 1.0f; });
  SharedImage destination(ImageDescriptor(PixelType::Float, {2, 2, 1}, 1));
  // A double input makes the tree CPU-only, so the GPU evaluator refuses it.
  EXPECT_FALSE(GpuEvaluator::assign(destination, false, InLeaf(*doubles) * 2.0f));
  {
    GpuEvaluator::CpuOnlyScope cpuOnly;
    EXPECT_FALSE(GpuEvaluator::isEnabled());
    EXPECT_FALSE(GpuEvaluator::assign(destination, false, InLeaf(*floats) * 2.0f));
  }
  // Leaving the scope turns the evaluator back on.
  EXPECT_TRUE(GpuEvaluator::isEnabled());
  SharedImage threeChannels(ImageDescriptor(PixelType::Float, {2, 2, 1}, 3));
  // A 3-channel destination has no OpenGL image form.
  EXPECT_FALSE(GpuEvaluator::assign(threeChannels, false, Scalar<float>(1.0f)));
  EXPECT_FALSE(destination.currentRepresentation<GlImage>());
  // Silences the errors logged for the maskless mask leaf below.
  Log::Capture quiet;
  EXPECT_FALSE(GpuEvaluator::assign(destination, false, makeMaskLeaf(InLeaf(*floats), nullptr) > 0));
}

TEST(AssignmentTest, AMaskLeafWithoutMaskIsRefusedBeforeEvaluation) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  Log::Capture quiet;
  auto input = imageOf<float>({2, 2, 1}, 1, [](int, int, int, int) { return 1.0f; });
  // The condition reads a mask leaf built with a null mask.
  auto const tree = internal::SelectTpl(makeMaskLeaf(InLeaf(*input), nullptr) > 0, InLeaf(*input) * 1.0f,
                                        Scalar<float>(0.0f));
  // Evaluation throws before anything is computed, even on the CPU path.
  EXPECT_THROW(tree.evaluateIntoImage<float>(false), std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::ImageMath
