/*
 * Tests for the node that repeats channel 0 of one operand into a chosen number of channels. They
 * check its descriptor and swizzled shader text, its device strategy, the checks its constructor
 * makes, and its per-thread cache. Each test builds the node over a leaf of a fixture image and
 * reads back what the node reports.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

#include <omp.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;
using internal::BroadcastChannelsTpl;

TEST(BroadcastChannelsTplTest, RepeatsChannelZeroIntoNChannels) {
  auto image = makeImage(PixelType::Float, 1, {7, 3, 2});
  BroadcastChannelsTpl const node(InLeaf(*image), 2);
  ImageDescriptor expected = image->descriptor();
  expected.setChannels(2);
  EXPECT_EQ(node.imgDesc(), expected);
  EXPECT_EQ(node.channelIndices(), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(node.operandDescriptor(), image->descriptor());
  EXPECT_EQ(node.numImgs(), 1);
  // Two channels still read as one vec4, and the .rrrr swizzle copies the first channel into every
  // lane.
  EXPECT_EQ(node.evalString(true), "valdoranVec4(valdoranReadLinear(image0, image0Scale, image0Shift)).rrrr");
  // A count of zero is accepted and yields a descriptor with zero channels.
  EXPECT_EQ(BroadcastChannelsTpl(InLeaf(*image), 0).imgDesc().channels(), 0);
}

TEST(BroadcastChannelsTplTest, AllowsTheGpuForAtMostFourChannels) {
  auto gpu = makeImage(PixelType::Float, 1);
  auto cpu = makeImage(PixelType::Double, 1);
  EXPECT_EQ(BroadcastChannelsTpl(InLeaf(*gpu), 4).deviceStrategy(), DeviceStrategy::GpuAllowed);
  // Five channels are more than one vec4 carries, so the node falls back to the CPU even over a
  // float image.
  EXPECT_EQ(BroadcastChannelsTpl(InLeaf(*gpu), 5).deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(BroadcastChannelsTpl(InLeaf(*cpu), 2).deviceStrategy(), DeviceStrategy::CpuOnly);
}

TEST(BroadcastChannelsTplTest, ANegativeCountIsRefused) {
  auto image = makeImage(PixelType::Float, 1);
  EXPECT_THROW(BroadcastChannelsTpl(InLeaf(*image), -1), std::length_error);
}

TEST(BroadcastChannelsTplTest, CacheHasOneFreshEntryPerThreadAndCopiesKeepIt) {
  auto image = makeImage(PixelType::Float, 1);
  BroadcastChannelsTpl const node(InLeaf(*image), 2);
  ASSERT_EQ(node.cache().size(), static_cast<std::size_t>(omp_get_max_threads()));
  for (auto const& entry : node.cache()) {
    EXPECT_EQ(entry.key, -1);
    EXPECT_EQ(entry.value, 0.0);
  }
  // The write goes through a const node, so the cache can be changed through const access; the
  // copy below must carry this entry, but in storage of its own.
  node.cache()[0] = {12, 3.5};
  auto const copy = node;
  ASSERT_EQ(copy.cache().size(), node.cache().size());
  EXPECT_EQ(copy.cache()[0].key, 12);
  EXPECT_EQ(copy.cache()[0].value, 3.5);
  EXPECT_NE(copy.cache().data(), node.cache().data());
  EXPECT_EQ(&copy.operand().image(), image.get());
}

}  // namespace
}  // namespace Valdoran::ImageMath
