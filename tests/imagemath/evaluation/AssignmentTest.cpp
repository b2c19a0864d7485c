#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

/// Runs the test body with the given OpenMP team size, restoring it after.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : m_previous(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(m_previous); }

 private:
  int m_previous;
};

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

/// An image whose element (x, y, z, c) holds x + 10 y + 100 z + 1000 c, so
/// that a value tells where it was read.
std::unique_ptr<SharedImage> coded(Eigen::Vector3i const& size, int channels = 1) {
  return imageOf<float>(size, channels, [](int x, int y, int z, int c) {
    return static_cast<float>(x + 10 * y + 100 * z + 1000 * c);
  });
}

/// A linear leaf is read at the destination's own linear index, so one of
/// another layout is refused however large it is (a 6 x 4 image under a
/// 3 x 2 destination was read at (3, 0) for the pixel (0, 1)). Axes of size 1
/// may lie elsewhere, channels may differ as broadcasts and reductions ask,
/// and a leaf read by coordinates still reads a larger image where the
/// destination's pixel lies.
TEST_P(CoverageTest, LinearLeavesMustHaveTheDestinationsLayout) {
  using Out = Array<SharedImage, void, false>;
  using Broadcast = internal::BroadcastChannelsTpl<InLeaf>;
  using Sum = internal::ChannelReductionTpl<ImgOps::add, InLeaf>;
  struct Case {
    char const* name;
    int destinationChannels;
    std::function<void(Out&)> assign;
    /// The value expected at destination element (x, y, 0, c); none when refused.
    std::function<float(int, int, int)> expected;
  };
  Case const cases[] = {
      {"a larger image of another width and height beside one that fits", 1,
       [](Out& out) {
         auto big = coded({6, 4, 1});
         auto small = coded({3, 2, 1});
         out = internal::BinaryOpTpl(InLeaf(*big), InLeaf(*small), ImgOps::add());
       },
       {}},
      {"another width", 1, [](Out& out) { out = InLeaf(*coded({6, 2, 1})) * 1.0f; }, {}},
      {"another height", 1, [](Out& out) { out = InLeaf(*coded({3, 4, 1})) * 1.0f; }, {}},
      {"more slices", 1, [](Out& out) { out = InLeaf(*coded({3, 2, 2})) * 1.0f; }, {}},
      {"as many pixels in another shape", 1, [](Out& out) { out = InLeaf(*coded({2, 3, 1})) * 1.0f; }, {}},
      {"a broadcast of a larger image", 2, [](Out& out) { out = Broadcast(InLeaf(*coded({6, 4, 1})), 2); }, {}},
      {"a channel sum of a larger image", 1, [](Out& out) { out = Sum(InLeaf(*coded({6, 4, 1}, 2))); }, {}},
      {"a broadcast to the destination's channels", 2,
       [](Out& out) { out = Broadcast(InLeaf(*coded({3, 2, 1})), 2); },
       [](int x, int y, int) { return static_cast<float>(x + 10 * y); }},
      {"a channel sum into one channel", 1, [](Out& out) { out = Sum(InLeaf(*coded({3, 2, 1}, 2))); },
       [](int x, int y, int) { return static_cast<float>(2 * (x + 10 * y) + 1000); }},
      {"axes of size 1 elsewhere", 1, [](Out& out) { out = InLeaf(*coded({1, 3, 2})) * 1.0f; },
       [](int x, int y, int) { return static_cast<float>(10 * x + 100 * y); }},
      {"a larger image read by coordinates", 1,
       [](Out& out) {
         auto big = coded({6, 4, 2});
         CoordSigLeaf view{SigLeaf(*big)};
         view.setSize({3, 2, 1});
         out = view * 1.0f;
       },
       [](int x, int y, int) { return static_cast<float>(x + 10 * y); }},
  };
  for (auto const& c : cases) {
    SharedImage destination(ImageDescriptor(PixelType::Float, {3, 2, 1}, c.destinationChannels));
    fillImage<float>(destination, [](int, int, int, int) { return 7.0f; });
    Out out(destination);
    if (!c.expected) {
      EXPECT_EQ(refusal([&] { c.assign(out); }),
                "An image of the expression does not cover the destination " + destination.descriptor().toString())
          << c.name;
      EXPECT_EQ(elementOf<float>(destination, 0, 1), 7.0f) << c.name;
      continue;
    }
    c.assign(out);
    EXPECT_EQ(destination.currentRepresentation<GlImage>() != nullptr, onGpu()) << c.name;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < c.destinationChannels; ++k)
          EXPECT_EQ(elementOf<float>(destination, x, y, 0, k), c.expected(x, y, k)) << c.name << " at " << x << ","
                                                                                     << y << "," << k;
  }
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

TEST(AssignmentTest, RowsAreSplitStaticallyAmongTheThreads) {
  ThreadCount const four(4);
  auto test = [](int width, int height, int slices) {
    TypedImage<float> input(ImageDescriptor(PixelType::Float, {width, height, slices}, 1));
    TypedImage<float> output(ImageDescriptor(PixelType::Float, {width, height, slices}, 2));
    auto const tree = internal::BroadcastChannelsTpl(TypedInLeaf<float>(input), 2);
    TypedLeaf<float> destination(output);
    destination = tree;
    return tree.cache();
  };
  // One slice of 256 rows of 256 two-channel pixels over four threads: rows
  // 0-63, 64-127, 128-191 and 192-255; each entry holds the destination
  // index of the last pixel its thread read.
  auto const single = test(256, 256, 1);
  auto const lastPixelOfRow = [](std::int64_t row) { return (row * 256 + 255) * 2; };
  ASSERT_EQ(single.size(), 4u);
  for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(single[t].key, lastPixelOfRow(64 * static_cast<std::int64_t>(t) + 63));
  // Rows of several slices are counted together: 3 slices of 100 rows,
  // 300 rows, 75 per thread.
  auto const three = test(256, 100, 3);
  for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(three[t].key, lastPixelOfRow(75 * static_cast<std::int64_t>(t) + 74));
  // A small image runs on one thread, however many slices it has.
  auto const small = test(3, 2, 10);
  EXPECT_EQ(small[0].key, (3 * 2 * 10 - 1) * 2);
  EXPECT_EQ(small[1].key, -1);
}

TEST(AssignmentTest, TheTeamNeverOutnumbersTheCacheEntries) {
  TypedImage<float> input(ImageDescriptor(PixelType::Float, {3, 2, 12}, 1));
  for (std::size_t i = 0; i < input.size(); ++i) input.pointer()[i] = static_cast<float>(i);
  TypedImage<float> output(ImageDescriptor(PixelType::Float, {3, 2, 12}, 2));
  auto const tree = [&] {
    ThreadCount const two(2);
    return internal::BroadcastChannelsTpl(TypedInLeaf<float>(input), 2);
  }();
  ASSERT_EQ(tree.cache().size(), 2u);
  ThreadCount const eight(8);
  TypedLeaf<float> destination(output);
  destination = tree;
  for (int z = 0; z < 12; ++z) EXPECT_EQ(output.at(2, 1, z, 1), input.at(2, 1, z)) << z;
}

TEST(AssignmentTest, ManySlicesOnSeveralThreadsGiveTheSameValuesAsOne) {
  GpuEvaluator::CpuOnlyScope cpuOnly;
  auto input = imageOf<short>({5, 4, 12}, 2, [](int x, int y, int z, int c) {
    return static_cast<short>((x * 7 + y * 13 + z * 29 + c * 3) % 200 - 100);
  });
  auto mask = std::make_shared<ColumnMask>();
  auto evaluate = [&](int threads) {
    ThreadCount const team(threads);
    auto const tree = internal::SelectTpl(makeMaskLeaf(InLeaf(*input), mask) > 0,
                                          display(decibel(channelAmplitude(InLeaf(*input)), 10.0f)),
                                          Scalar<double>(0.0));
    return tree.evaluateIntoImage<unsigned char>(false);
  };
  auto const one = evaluate(1);
  auto const four = evaluate(4);
  auto const& a = dynamic_cast<TypedImage<unsigned char> const&>(*one->sharedMem());
  auto const& b = dynamic_cast<TypedImage<unsigned char> const&>(*four->sharedMem());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.pointer()[i], b.pointer()[i]) << i;
  EXPECT_NE(a.at(0, 1, 0), 0);
  EXPECT_EQ(a.at(1, 1, 0), 0);
}

}  // namespace
}  // namespace Valdoran::ImageMath
