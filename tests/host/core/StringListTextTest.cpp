/*
 * Checks how Properties stores a list of strings as one quoted text and reads it back, both in
 * memory and after an XML round trip. It also checks that malformed text is refused without
 * touching the output, that block attributes survive copying and XML, and how Container orders
 * strings whose digits are compared by value.
 */
#include "host/core/Container.h"
#include "host/core/Properties.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

TEST(StringListText, ListsOfTextsRoundTripThroughProperties) {
  std::vector<std::vector<std::string>> lists = {
      {}, {""}, {"/usr/bin/python3"}, {"/opt/my env/python", "C:\\Python\\python.exe", "say \"hi\"", "a\tb\nc"}};
  for (auto const& list : lists) {
    Properties p;
    p.setParam("e", list);
    // The list starts non-empty, so the check also shows that reading replaces its contents rather
    // than appending to them, even for the empty list.
    std::vector<std::string> back{"stale"};
    ASSERT_TRUE(p.param("e", back));
    EXPECT_EQ(back, list);
    Properties reread = *Properties::fromXml(p.toXml());
    back.clear();
    ASSERT_TRUE(reread.param("e", back));
    EXPECT_EQ(back, list);
  }
  Properties p;
  p.setParam("e", std::vector<std::string>{"a b", "c"});
  // Each item is quoted and items are joined by a single space, so {"a b", "c"} becomes two quoted
  // items with one space between them.
  EXPECT_EQ(p.paramText("e"), "\"a b\" \"c\"");
}

TEST(StringListText, BareItemsAreReadAndBrokenTextIsRefused) {
  Properties p;
  std::vector<std::string> list;
  p.setParam("e", std::string("one  two \"three four\""));
  ASSERT_TRUE(p.param("e", list));
  // Unquoted words split on runs of spaces, so the double space yields no empty item, while a
  // quoted run stays one item.
  EXPECT_EQ(list, (std::vector<std::string>{"one", "two", "three four"}));
  for (char const* broken : {"\"open", "\"a\"b", "\"ends with \\"}) {
    p.setParam("e", std::string(broken));
    // A refused text must leave the list exactly as it was, which the next check confirms.
    list = {"kept"};
    EXPECT_FALSE(p.param("e", list)) << broken;
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
  }
}

TEST(Properties, BlockAttributesAreKeptCopiedAndCompared) {
  Properties p("Valdoran::PythonSettings");
  p.setAttributes({{"label", "Python"}});
  p.setParam("x", 1);
  Properties copy(p);
  EXPECT_EQ(copy.attributes().at("label"), "Python");
  auto reread = Properties::fromXml(p.toXml());
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, p);
  copy.setAttributes({{"label", "Other"}});
  EXPECT_NE(copy, p);
}

TEST(Container, NaturalSortComparesNumbersByValue) {
  std::vector<std::string> versions = {"3.10", "3.9", "3.14", "3.11", "3.2", "3.09"};
  Container::naturalSort(versions);
  // 3.9 comes before 3.10 because 9 is less than 10, and 3.9 sorts ahead of 3.09 although both
  // hold the number 9.
  EXPECT_EQ(versions, (std::vector<std::string>{"3.2", "3.9", "3.09", "3.10", "3.11", "3.14"}));
  EXPECT_TRUE(Container::naturalLess("libpython3.9", "libpython3.10"));
  EXPECT_TRUE(Container::naturalLess("a", "ab"));
  EXPECT_FALSE(Container::naturalLess("ab", "ab"));
}

}  // namespace
}  // namespace Valdoran
