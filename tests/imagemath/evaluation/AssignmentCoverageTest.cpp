#include "tests/imagemath/support/ExprFixtures.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

}  // namespace
}  // namespace Valdoran::ImageMath
