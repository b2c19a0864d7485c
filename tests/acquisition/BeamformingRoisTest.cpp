/*
 * Tests BeamformingRois, a list of 2-D polygons, for indexed access with range checks, equality,
 * move semantics and storage through Properties and XML. The fixture someRois builds three regions
 * that most tests compare against fresh copies. Storage tests write with configuration and read
 * back with configure or readStoredForm. Refused input must leave the held regions unchanged:
 * readStoredForm returns a message, while configure throws.
 */
#include "acquisition/BeamformingRois.h"
#include "tests/acquisition/XmlRoundTrip.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace Valdoran::US {
namespace {

using Geometry::Polygon2D;

// Three regions: a two-vertex scan line, a four-vertex region (checked through roi(1).size()) and
// a three-vertex region with fractional coordinates.
BeamformingRois someRois() {
  BeamformingRois rois;
  rois.add(Polygon2D({{0, 0}, {0, 40}}));
  rois.add(Polygon2D({{-2, 0}, {-5, 40}, {5, 40}, {2, 0}}));
  rois.add(Polygon2D({{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.7}}));
  return rois;
}

// Only std::invalid_argument is caught here, so any other exception escapes and fails the test
// through gtest.
void expectIndexOutOfRange(BeamformingRois const& rois, int i) {
  try {
    rois.roi(i);
    ADD_FAILURE() << "roi(" << i << ") did not throw";
  } catch (std::invalid_argument const& e) {
    EXPECT_STREQ(e.what(), "Index out of range");
  }
}

TEST(BeamformingRois, IndexedAccess) {
  BeamformingRois empty;
  EXPECT_EQ(empty.size(), 0);
  expectIndexOutOfRange(empty, 0);
  auto rois = someRois();
  EXPECT_EQ(rois.size(), 3);
  EXPECT_EQ(rois.roi(1).size(), 4);
  expectIndexOutOfRange(rois, -1);
  // Valid indices run from 0 to size() - 1, so size() itself is the first index past the end.
  expectIndexOutOfRange(rois, rois.size());
  // The cast selects the non-const roi overload, which returns an assignable reference and must
  // range-check as well.
  EXPECT_THROW(static_cast<BeamformingRois&>(rois).roi(3), std::invalid_argument);
  EXPECT_EQ(rois.id(), "BeamformingRois");
}

TEST(BeamformingRois, Equality) {
  EXPECT_EQ(someRois(), someRois());
  EXPECT_EQ(BeamformingRois(), BeamformingRois());
  auto fewer = someRois();
  // Assigning an empty list clears the three regions; adding one back leaves a size of 1 against
  // 3, so they differ.
  fewer = BeamformingRois();
  fewer.add(someRois().roi(0));
  EXPECT_NE(fewer, someRois());
  auto changed = someRois();
  // Only the last vertex's y moves from 0.7 to 0.8, showing that equality compares coordinates and
  // not just counts.
  changed.roi(2) = Polygon2D({{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.8}});
  EXPECT_NE(changed, someRois());
  EXPECT_TRUE(someRois().clone()->equals(someRois()));
}

TEST(BeamformingRois, MoveLeavesTheSourceEmpty) {
  auto source = someRois();
  BeamformingRois moved(std::move(source));
  EXPECT_EQ(moved, someRois());
  // The move constructor must leave the source empty; move assignment is checked the same way
  // below.
  EXPECT_EQ(source.size(), 0);  // NOLINT(bugprone-use-after-move)
  BeamformingRois target = someRois();
  target = std::move(moved);
  EXPECT_EQ(target, someRois());
  EXPECT_EQ(moved.size(), 0);  // NOLINT(bugprone-use-after-move)
}

TEST(BeamformingRois, StoredFormRoundTrips) {
  BeamformingRois restored;
  Valdoran::Test::restoreThroughXml(someRois(), restored);
  EXPECT_EQ(restored, someRois());
  // Compares raw vertex lists as well, so an operator== that ignores points would not hide a lossy
  // round trip.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(restored.roi(i).points(), someRois().roi(i).points());
}

TEST(BeamformingRois, StoringNoRegionsRemovesOldBlocksAndRestoringNoneKeepsRegions) {
  Properties p;
  someRois().configuration(&p);
  EXPECT_EQ(p.subPropertiesList("rois").size(), 3u);
  // Storing an empty list into the same Properties must remove the three old "rois" blocks rather
  // than leave them behind.
  BeamformingRois().configuration(&p);
  EXPECT_TRUE(p.subPropertiesList("rois").empty());
  auto rois = someRois();
  // With no "rois" blocks present, configure keeps the three held regions instead of clearing
  // them.
  rois.configure(&p);
  EXPECT_EQ(rois, someRois());
}

TEST(BeamformingRois, ReadingRegions) {
  Properties p;
  p.addSubProperties("rois")->setParam("points", std::vector<Eigen::Vector2d>{});
  p.addSubProperties("rois")->setParam("points", std::vector<Eigen::Vector2d>{{1, 2}, {1, 9}});
  // Passing through XML text makes the reader parse the values as they would be read from a stored
  // file.
  auto const stored = Properties::fromXml(p.toXml());
  auto rois = someRois();
  rois.configure(stored.get());
  ASSERT_EQ(rois.size(), 2);
  // An empty points list is accepted, even though a single vertex is refused below.
  EXPECT_EQ(rois.roi(0).size(), 0) << "an empty list is a polygon without vertices";
  EXPECT_EQ(rois.roi(1).size(), 2) << "two vertices are a scan line";
}

/// A stored region that is no scan line or region refuses the whole list:
/// `configure` throws and `readStoredForm` names the region and the reason;
/// both keep the regions held.
TEST(BeamformingRois, MalformedRegionsAreRefusedWholeAndKeepTheRegions) {
  struct Case {
    char const* name;
    std::function<void(Properties&)> store;
    char const* reason;
  };
  // Stores "points" as raw text, so malformed coordinates reach the parser unchanged.
  auto points = [](char const* text) { return [=](Properties& block) { block.setParam("points", text); }; };
  Case const cases[] = {
      {"no points", [](Properties&) {}, "\"points\" is missing or not a list of 2-D vectors"},
      {"an odd count of coordinates", points("1 2 3"), "\"points\" is missing or not a list of 2-D vectors"},
      {"words", points("x y z w"), "\"points\" is missing or not a list of 2-D vectors"},
      {"a vertex not a number", points("0 0 nan 1 2 2"), "vertex 1 (nan, 1) is not finite"},
      {"an infinite vertex", points("0 0 1 1 2 -inf"), "vertex 2 (2, -inf) is not finite"},
      {"a single vertex", points("1 2"),
       "a single vertex is neither a scan line (2 vertices) nor a region (3 or more)"},
  };
  for (auto const& c : cases) {
    Properties p;
    // The first block is valid, so every failure lands at region index 1, which is the "region 1
    // of 2" in the message. Vertex indices are zero-based too: "0 0 nan 1 2 2" fails at vertex 1
    // (nan, 1).
    p.addSubProperties("rois")->setParam("points", std::vector<Eigen::Vector2d>{{1, 2}, {3, 4}, {5, 7}});
    c.store(*p.addSubProperties("rois"));
    auto const stored = Properties::fromXml(p.toXml());
    ASSERT_TRUE(stored) << c.name;

    auto rois = someRois();
    EXPECT_EQ(rois.readStoredForm(*stored), std::optional<std::string>(std::string("Beamforming region 1 of 2: ") +
                                                                         c.reason))
        << c.name;
    EXPECT_EQ(rois, someRois()) << c.name;
    try {
      rois.configure(stored.get());
      ADD_FAILURE() << c.name << ": configure did not throw";
    } catch (std::runtime_error const& e) {
      // configure reports only a generic message; the detailed reason comes only from
      // readStoredForm.
      EXPECT_STREQ(e.what(), "Failed to read all ROIs from properties") << c.name;
    }
    EXPECT_EQ(rois, someRois()) << c.name;
  }
}

/// Read for a frame, a list holds one region per event: another count, an
/// empty block included, is refused with both counts and keeps the regions
/// held. Without the frame's count any number of regions is taken.
TEST(BeamformingRois, ACountOtherThanOneRegionPerEventIsRefusedAndKeepsTheRegions) {
  struct Case {
    char const* name;
    std::size_t regions;
    std::size_t events;
    char const* reason;
  };
  Case const cases[] = {
      {"one region for two events", 1, 2, "Beamforming regions: 1 for 2 events; a frame needs one region per event"},
      {"an empty block for two events", 0, 2,
       "Beamforming regions: 0 for 2 events; a frame needs one region per event"},
      {"two regions for three events", 2, 3, "Beamforming regions: 2 for 3 events; a frame needs one region per event"},
      {"four regions for three events", 4, 3,
       "Beamforming regions: 4 for 3 events; a frame needs one region per event"},
  };
  for (auto const& c : cases) {
    Properties p;
    // A region count of 0 writes no blocks at all, which is the empty-block case.
    for (std::size_t i = 0; i < c.regions; ++i)
      p.addSubProperties("rois")->setParam("points", std::vector<Eigen::Vector2d>{{1, 2}, {3, 4}, {5, 7}});
    auto const stored = Properties::fromXml(p.toXml());
    ASSERT_TRUE(stored) << c.name;

    auto rois = someRois();
    EXPECT_EQ(rois.readStoredForm(*stored, c.events), std::optional<std::string>(c.reason)) << c.name;
    EXPECT_EQ(rois, someRois()) << c.name;
    // countProblem gives the same message from the two counts alone, without reading any
    // Properties.
    EXPECT_EQ(BeamformingRois::countProblem(c.regions, c.events), std::optional<std::string>(c.reason)) << c.name;
  }

  Properties const stored = Valdoran::Test::throughXml(someRois());
  BeamformingRois forThree;
  // Three stored regions for three events match, so nullopt signals success and the regions are
  // taken.
  EXPECT_EQ(forThree.readStoredForm(stored, 3), std::nullopt);
  EXPECT_EQ(forThree, someRois());
  BeamformingRois alone;
  // configure passes no event count, so the three regions are accepted without a count check.
  EXPECT_NO_THROW(alone.configure(&stored));
  EXPECT_EQ(alone, someRois());
}

}  // namespace
}  // namespace Valdoran::US
