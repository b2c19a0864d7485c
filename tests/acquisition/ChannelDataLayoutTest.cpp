/*
 * Tests ChannelDataLayout, which records which quantity (channels, fast time or slow time) lies on
 * each of an image's three axes. packVec takes values in the order channels, fast time, slow time
 * and returns them in axis order; unpackVec returns the quantities of an axis-ordered vector as
 * slow time, fast time, channels. Further cases cover how a layout that repeats a quantity is
 * handled, which axisSemantics texts configure accepts, and the XML stored form, clone and assign.
 */
#include "acquisition/ChannelDataLayout.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Valdoran::US {
namespace {

using L = ChannelDataLayout;

TEST(ChannelDataLayout, AxisIndicesAndPacking) {
  struct Case {
    L layout;
    Eigen::Vector3i indices;  // channels, fast time, slow time
    Eigen::Vector3i packed;   // packVec(64, 2000, 10)
  };
  // For example, (SlowTime, Channels, FastTime) puts channels on axis 1, fast time on axis 2 and
  // slow time on axis 0, so packVec(64, 2000, 10) gives (10, 64, 2000).
  Case const cases[] = {
      {L(), {0, 1, 2}, {64, 2000, 10}},
      {L(L::FastTime, L::Channels, L::SlowTime), {1, 0, 2}, {2000, 64, 10}},
      {L(L::SlowTime, L::Channels, L::FastTime), {1, 2, 0}, {10, 64, 2000}},
      {L(L::SlowTime, L::FastTime, L::Channels), {2, 1, 0}, {10, 2000, 64}},
  };
  for (auto const& c : cases) {
    Eigen::Vector3i const indices(c.layout.channelsAxisIndex(), c.layout.fastTimeAxisIndex(), c.layout.slowTimeAxisIndex());
    EXPECT_EQ(indices, c.indices);
    EXPECT_EQ(c.layout.packVec(64, 2000, 10), c.packed);
    EXPECT_EQ(c.layout.unpackVec(c.packed), Eigen::Vector3i(10, 2000, 64));
    EXPECT_TRUE(c.layout.isPermutation());
  }
  EXPECT_EQ(L().unpackVec({7, 8, 9}), Eigen::Vector3i(9, 8, 7));
  EXPECT_EQ(L().axisSemantics(2), L::SlowTime);
}

TEST(ChannelDataLayout, ConvertsDimensionsBetweenLayouts) {
  L const from;
  L const to(L::SlowTime, L::Channels, L::FastTime);
  // u is (slow, fast, channels) = (10, 2000, 64), which is why packVec receives u[2], u[1], u[0]
  // in that order.
  Eigen::Vector3i const u = from.unpackVec({64, 2000, 10});
  EXPECT_EQ(to.packVec(u[2], u[1], u[0]), Eigen::Vector3i(10, 64, 2000));
}

TEST(ChannelDataLayout, ALayoutRepeatingAQuantityIsNeverIndexed) {
  L const repeated(L::Channels, L::Channels, L::SlowTime);
  // A repeated quantity reports the first axis that holds it; an absent quantity reports 3, one
  // past the last axis.
  EXPECT_EQ(repeated.axisIndex(L::Channels), 0);
  EXPECT_EQ(repeated.axisIndex(L::FastTime), 3);
  EXPECT_FALSE(repeated.isPermutation());
  // Packing and unpacking throw logic_error instead of producing a vector for such a layout.
  EXPECT_THROW(repeated.packVec(1, 2, 3), std::logic_error);
  EXPECT_THROW(repeated.unpackVec({1, 2, 3}), std::logic_error);
}

TEST(ChannelDataLayout, ConfigureTakesOnlyPermutationsOfThree) {
  struct Case {
    char const* name;
    char const* text;  // null: no key
    L expected;
  };
  L const previous(L::FastTime, L::Channels, L::SlowTime);
  // Only exactly three distinct integers from 0 to 2 are accepted; every other text, and a missing
  // key, leaves the earlier layout in place without throwing.
  Case const cases[] = {
      {"reversed", "2 1 0", L(L::SlowTime, L::FastTime, L::Channels)},
      {"default", "0 1 2", L()},
      {"too short", "0 1", previous},
      {"too long", "0 1 2 0", previous},
      {"missing", nullptr, previous},
      {"unreadable", "0 one 2", previous},
      {"all channels", "0 0 0", previous},
      {"repeated", "2 2 0", previous},
      {"out of range", "0 1 3", previous},
      {"negative", "-1 0 1", previous},
  };
  for (auto const& c : cases) {
    // Each case starts from a layout that is not the default, so a refused text shows up as that
    // layout being left as it was.
    L layout = previous;
    Properties p;
    if (c.text) p.setParam("axisSemantics", std::string(c.text));
    layout.configure(&p);
    EXPECT_EQ(layout, c.expected) << c.name;
  }
}

TEST(ChannelDataLayout, StoredFormRoundTrips) {
  L const layout(L::SlowTime, L::Channels, L::FastTime);
  Properties const stored = Valdoran::Test::throughXml(layout);
  // The stored codes are Channels 0, FastTime 1 and SlowTime 2, listed in axis order.
  EXPECT_EQ(stored.paramOr<std::vector<int>>("axisSemantics", {}), (std::vector<int>{2, 0, 1}));
  L restored;
  Valdoran::Test::restoreThroughXml(layout, restored);
  EXPECT_EQ(restored, layout);
  // clone, assign and the restored layout must all equal the source, while a default layout must
  // not.
  EXPECT_TRUE(restored.clone()->equals(layout));
  L other;
  EXPECT_TRUE(other.assign(layout));
  EXPECT_EQ(other, layout);
  EXPECT_EQ(layout.id(), "ChannelDataLayout");
  EXPECT_NE(L(), layout);
}

}  // namespace
}  // namespace Valdoran::US
