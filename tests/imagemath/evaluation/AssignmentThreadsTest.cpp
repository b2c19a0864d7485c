/*
 * Tests how assigning an expression tree to a destination leaf splits the pixels over an OpenMP
 * team. ThreadCount is a scope guard that sets the team size and puts the old one back on exit.
 * The tree's cache has one entry per thread. Each entry's key records the destination index of the
 * last pixel that thread read, which lets the first test recover the row split. The other two
 * tests check that a larger team than the cache was sized for still writes every slice, and that
 * one thread and four threads give identical bytes for a masked display chain.
 */
#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/ImageValues.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::GpuEvaluator;

/// Runs the test body with the given OpenMP team size, restoring it after.
class ThreadCount {
 public:
  // Stores the maximum before changing it, so the destructor can restore it; nested guards restore
  // in reverse order.
  explicit ThreadCount(int n) : m_previous(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(m_previous); }

 private:
  int m_previous;
};

TEST(AssignmentTest, RowsAreSplitStaticallyAmongTheThreads) {
  // The trees in the lambda are built inside this scope, so each cache gets one entry per thread
  // of a four-thread team.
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
  // Keys count destination elements, two channels per pixel. Row 63 ends at pixel 63 * 256 + 255 =
  // 16383, so its key is 32766.
  auto const lastPixelOfRow = [](std::int64_t row) { return (row * 256 + 255) * 2; };
  ASSERT_EQ(single.size(), 4u);
  for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(single[t].key, lastPixelOfRow(64 * static_cast<std::int64_t>(t) + 63));
  // Rows of several slices are counted together: 3 slices of 100 rows,
  // 300 rows, 75 per thread.
  auto const three = test(256, 100, 3);
  // With 75 rows per thread, thread 1 ends on row 149, which is the key (149 * 256 + 255) * 2.
  for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(three[t].key, lastPixelOfRow(75 * static_cast<std::int64_t>(t) + 74));
  // A small image runs on one thread, however many slices it has.
  auto const small = test(3, 2, 10);
  // 3 x 2 x 10 = 60 pixels, all on thread 0, so its last pixel is 59 and its key is 118.
  EXPECT_EQ(small[0].key, (3 * 2 * 10 - 1) * 2);
  // A key of -1 marks an entry whose thread read no pixel.
  EXPECT_EQ(small[1].key, -1);
}

TEST(AssignmentTest, TheTeamNeverOutnumbersTheCacheEntries) {
  TypedImage<float> input(ImageDescriptor(PixelType::Float, {3, 2, 12}, 1));
  // Distinct input values let every slice's copy be checked against its own source.
  for (std::size_t i = 0; i < input.size(); ++i) input.pointer()[i] = static_cast<float>(i);
  TypedImage<float> output(ImageDescriptor(PixelType::Float, {3, 2, 12}, 2));
  // The two-thread guard lives only for the tree's construction, so the cache is sized for two
  // threads while the assignment below runs under eight.
  auto const tree = [&] {
    ThreadCount const two(2);
    return internal::BroadcastChannelsTpl(TypedInLeaf<float>(input), 2);
  }();
  ASSERT_EQ(tree.cache().size(), 2u);
  ThreadCount const eight(8);
  TypedLeaf<float> destination(output);
  destination = tree;
  // Every slice must still be written, here as channel 1 of the broadcast, even though the team
  // outnumbers the cache entries.
  for (int z = 0; z < 12; ++z) EXPECT_EQ(output.at(2, 1, z, 1), input.at(2, 1, z)) << z;
}

TEST(AssignmentTest, ManySlicesOnSeveralThreadsGiveTheSameValuesAsOne) {
  // Keeps evaluation on the CPU, so both runs go through the thread split being compared.
  GpuEvaluator::CpuOnlyScope cpuOnly;
  // Values lie in -100..99 and vary with every coordinate and channel, so a misplaced row changes
  // the bytes.
  auto input = imageOf<short>({5, 4, 12}, 2, [](int x, int y, int z, int c) {
    return static_cast<short>((x * 7 + y * 13 + z * 29 + c * 3) % 200 - 100);
  });
  // One mask is shared by both evaluations, so both make the same per-column choice.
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
  // Byte-for-byte equality over all 12 slices shows that the team size does not change any value.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.pointer()[i], b.pointer()[i]) << i;
  // Column 0 lies inside the mask and gets a display value; column 1 lies outside and gets the
  // select's 0. This shows the comparison above is not between two all-zero images.
  EXPECT_NE(a.at(0, 1, 0), 0);
  EXPECT_EQ(a.at(1, 1, 0), 0);
}

}  // namespace
}  // namespace Valdoran::ImageMath
