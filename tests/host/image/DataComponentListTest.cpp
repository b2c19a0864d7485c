/*
 * Tests DataComponentList, which holds at most one component per exact type. Adding a component of
 * a type already present assigns into the existing one, and signalChanged fires only when the set
 * of components changes. The fixture gives the list a parent pointer and counts the signals. The
 * test types cover a shared id, persistence and handing over the parent.
 */
#include "host/image/DataComponentList.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

struct Value : DataComponent<Value> {
  explicit Value(int v = 0) : v(v) {}
  std::string id() const override { return "Value"; }
  bool operator==(Value const& o) const { return v == o.v; }
  int v;
};

struct Other : DataComponent<Other> {
  // Shares Value's id, so the tests show that components are matched by type, not by id.
  std::string id() const override { return "Value"; }  // same id, different type
  bool operator==(Other const&) const { return true; }
};

// Marked persistent, so erase leaves it in place.
struct Pinned : DataComponent<Pinned>, PersistentDataComponent {
  std::string id() const override { return "Pinned"; }
  bool operator==(Pinned const&) const { return true; }
};

struct WithParent : DataComponent<WithParent>, DataComponentWithParentInterface {
  std::string id() const override { return "WithParent"; }
  bool operator==(WithParent const&) const { return true; }
  void setParent(void* p) override { parent = p; }
  void* parent = nullptr;
};

class DataComponentListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.signalChanged.connect([this] { ++changes; });
  }
  int parentTag = 0;
  // The address of parentTag is the parent handed to components that take one.
  DataComponentList list{&parentTag};
  int changes = 0;
};

TEST_F(DataComponentListTest, AddOfASameTypedComponentAssignsInPlaceWithoutSignal) {
  Value* first = list.add(std::make_unique<Value>(1));
  EXPECT_EQ(changes, 1);
  list.add(std::make_unique<Other>());
  EXPECT_EQ(changes, 2) << "same id but another type is a new component";
  // Same type as first, so the value 2 is assigned into that object, that object is returned, and
  // no signal fires.
  Value* second = list.add(std::make_unique<Value>(2));
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->v, 2);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.size(), 2u);
  // An empty pointer adds nothing and returns null.
  EXPECT_EQ(list.add(std::unique_ptr<Value>()), nullptr);
}

TEST_F(DataComponentListTest, AddHandsTheParentToComponentsThatWantOne) {
  auto* c = list.add(std::make_unique<WithParent>());
  EXPECT_EQ(c->parent, &parentTag);
}

TEST_F(DataComponentListTest, GetOrCreateAddsOnceAndGetMatchesExactTypes) {
  EXPECT_EQ(list.get<Value>(), nullptr);
  Value& created = list.getOrCreate<Value>();
  Value& again = list.getOrCreate<Value>();
  EXPECT_EQ(&created, &again);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.get<Other>(), nullptr);
}

TEST_F(DataComponentListTest, EraseSkipsPersistentComponentsAndSignalsOnlyOnRemoval) {
  EXPECT_FALSE(list.erase<Value>());
  EXPECT_EQ(changes, 0);
  list.add(std::make_unique<Pinned>());
  list.add(std::make_unique<Value>(3));
  // Reset after the two adds so that only the erase calls are counted.
  changes = 0;
  EXPECT_FALSE(list.erase<Pinned>());
  EXPECT_TRUE(list.erase<Value>());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(DataComponentListTest, CopiesCloneTheComponents) {
  list.add(std::make_unique<Value>(5));
  // The copy owns clones, so changing its Value leaves the original at 5.
  DataComponentList copy(list);
  copy.get<Value>()->v = 6;
  EXPECT_EQ(list.get<Value>()->v, 5);
  DataComponentList merged;
  merged.add(std::make_unique<Value>(1));
  // Adding a whole list assigns its Value into the existing one, so the size stays 1 and v becomes
  // 5.
  merged.add(list);
  EXPECT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged.get<Value>()->v, 5);
}

}  // namespace
}  // namespace Valdoran
