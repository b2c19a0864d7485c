/*
 * Tests the Properties tree and its XML form. A tree holds named blocks of ordered, typed
 * parameters with defaults, types and attributes, plus nested sub-blocks. sampleTree builds one
 * tree with every kind of value, and expectSameValues checks each of them. Each path that must
 * preserve a tree (XML text, a saved file, and reading under a comma decimal locale) runs the
 * sample through it and hands the result to that check. Further tests cover failed reads that
 * leave the target variable untouched, replacing values, deep copies, key order after removals and
 * merges, and refusing malformed or deeply nested XML with a reason.
 */
#include "host/core/Properties.h"
#include "host/core/PropertiesXml.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

namespace Valdoran {
namespace {

/// Switches the process to a locale whose decimal separator is a comma, so
/// that any locale-dependent number formatting would show.
class CommaLocale {
 public:
  // Saves both the C++ global locale and the C locale, so the destructor can put both back.
  CommaLocale() : m_previousCpp(std::locale()) {
    char const* previous = std::setlocale(LC_ALL, nullptr);
    m_previousC = previous ? previous : "C";
    // Switching the C locale needs de_DE.UTF-8 to be installed. Without it, only the C++ locale
    // set below changes.
    m_available = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Comma for decimals and a dot between groups of three digits, so 1234.5 would print as
    // 1.234,5.
    struct Comma : std::numpunct<char> {
      char do_decimal_point() const override { return ','; }
      char do_thousands_sep() const override { return '.'; }
      std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet allocated with new.
    std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, m_previousC.c_str());
    std::locale::global(m_previousCpp);
  }
  bool cLocaleAvailable() const { return m_available; }

 private:
  std::locale m_previousCpp;
  std::string m_previousC;
  bool m_available = false;
};

// Holds every value kind that expectSameValues reads back, including a very small double, NaN and
// negative infinity inside a list, and two blocks with the same name.
Properties sampleTree() {
  Properties p("root");
  p.setParam("int", -42);
  p.setParam("double", 0.1);
  p.setParam("tiny", 1.2345678901234567e-300);
  p.setParam("flag", true);
  p.setParam("text", std::string("hello world"));
  p.setParam("vec2i", Eigen::Vector2i(3, -4));
  p.setParam("vec3d", Eigen::Vector3d(1.5, -2.25, 1e10));
  p.setParam("ints", std::vector<int>{1, 2, 3});
  p.setParam("doubles", std::vector<double>{0.5, std::numeric_limits<double>::quiet_NaN(),
                                             -std::numeric_limits<double>::infinity()});
  p.setParam("points", std::vector<Eigen::Vector2d>{{0.0, 1.0}, {2.5, -3.5}});
  // The int parameter carries a default, the choice type and a list of values, and all three must
  // survive the round trip.
  p.setParamDefault("int", 7);
  p.setParamType("int", Properties::ChoiceType);
  p.setParamAttribute("int", "values", "A;B;C");
  p.setParamAttribute("double", "suffix", " mm");
  auto* a = p.addSubProperties("item");
  a->setParam("index", 0);
  // A second block also named item, after the first; only this one gets a nested block.
  auto* b = p.addSubProperties("item");
  b->setParam("index", 1);
  b->addSubProperties("nested")->setParam("deep", 2.75);
  p.addSubProperties("other");
  return p;
}

void expectSameValues(Properties const& in) {
  int i = 0;
  double d = 0, tiny = 0;
  bool flag = false;
  std::string text;
  Eigen::Vector2i v2;
  Eigen::Vector3d v3;
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<Eigen::Vector2d> points;
  ASSERT_TRUE(in.param("int", i));
  ASSERT_TRUE(in.param("double", d));
  ASSERT_TRUE(in.param("tiny", tiny));
  ASSERT_TRUE(in.param("flag", flag));
  ASSERT_TRUE(in.param("text", text));
  ASSERT_TRUE(in.param("vec2i", v2));
  ASSERT_TRUE(in.param("vec3d", v3));
  ASSERT_TRUE(in.param("ints", ints));
  ASSERT_TRUE(in.param("doubles", doubles));
  ASSERT_TRUE(in.param("points", points));
  EXPECT_EQ(i, -42);
  EXPECT_EQ(d, 0.1);  // exact: shortest round-trip form
  EXPECT_EQ(tiny, 1.2345678901234567e-300);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "hello world");
  EXPECT_EQ(v2, Eigen::Vector2i(3, -4));
  EXPECT_EQ(v3, Eigen::Vector3d(1.5, -2.25, 1e10));
  EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(doubles.size(), 3u);
  EXPECT_EQ(doubles[0], 0.5);
  // NaN never compares equal to itself, so isnan is used instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(doubles[1]));
  EXPECT_EQ(doubles[2], -std::numeric_limits<double>::infinity());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1], Eigen::Vector2d(2.5, -3.5));
  // The default comes back as text.
  EXPECT_EQ(in.paramDefaultText("int"), std::optional<std::string>("7"));
  EXPECT_EQ(in.paramType("int"), Properties::ChoiceType);
  EXPECT_EQ(in.paramAttribute("int", "values"), std::optional<std::string>("A;B;C"));
  EXPECT_EQ(in.paramAttribute("double", "suffix"), std::optional<std::string>(" mm"));

  auto items = in.subPropertiesList("item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->paramOr("index", -1), 0);
  EXPECT_EQ(items[1]->paramOr("index", -1), 1);
  ASSERT_NE(items[1]->subProperties("nested"), nullptr);
  EXPECT_EQ(items[1]->subProperties("nested")->paramOr("deep", 0.0), 2.75);
  // Three direct sub-blocks in insertion order: item, item, other.
  ASSERT_EQ(in.subPropertiesList().size(), 3u);
  EXPECT_EQ(in.subPropertiesList()[2]->name(), "other");
}

TEST(Properties, RoundTripsThroughXml) {
  auto tree = sampleTree();
  auto back = Properties::fromXml(tree.toXml());
  ASSERT_NE(back, nullptr);
  expectSameValues(*back);
  // Writing the tree read back gives the same text, so the round trip lost and reordered nothing.
  EXPECT_EQ(back->toXml(), tree.toXml());
}

TEST(Properties, RoundTripsUnderACommaDecimalLocale) {
  CommaLocale locale;
  auto tree = sampleTree();
  std::string xml = tree.toXml();
  // "0.1" directly before a closing tag shows that the number was written with a dot despite the
  // comma locale.
  EXPECT_NE(xml.find("0.1<"), std::string::npos) << xml;
  auto back = Properties::fromXml(xml);
  ASSERT_NE(back, nullptr);
  expectSameValues(*back);
  if (!locale.cLocaleAvailable()) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed: only the C++ locale was switched";
}

TEST(Properties, SavesAndLoadsFiles) {
  auto tree = sampleTree();
  std::string path = ::testing::TempDir() + "/properties_roundtrip.xml";
  ASSERT_TRUE(tree.save(path));
  auto back = Properties::load(path);
  ASSERT_NE(back, nullptr);
  expectSameValues(*back);
  // Loading a file that does not exist gives null.
  EXPECT_EQ(Properties::load(path + ".missing"), nullptr);
}

TEST(Properties, ParamLeavesValueUntouchedWhenAbsentOrUnreadable) {
  Properties p;
  p.setParam("word", std::string("abc"));
  p.setParam("pair", Eigen::Vector2i(1, 2));
  p.setParam("big", 1e20);
  int i = 5;
  EXPECT_FALSE(p.param("missing", i));
  // Text that is not a number cannot be read as an int.
  EXPECT_FALSE(p.param("word", i));
  EXPECT_FALSE(p.param("big", i));  // out of range for int
  EXPECT_EQ(i, 5);
  Eigen::Vector3d v(9, 9, 9);
  EXPECT_FALSE(p.param("pair", v));  // wrong arity
  EXPECT_EQ(v, Eigen::Vector3d(9, 9, 9));
  double d = 3;
  EXPECT_FALSE(p.param("word", d));
  EXPECT_EQ(d, 3);
}

TEST(Properties, SetParamReplacesAndSubBlocksAreRemovedByName) {
  Properties p;
  p.setParam("x", 1);
  p.setParamAttribute("x", "min", "0");
  // Setting x again replaces its value in place and keeps its min attribute.
  p.setParam("x", 2);
  EXPECT_EQ(p.paramOr("x", 0), 2);
  EXPECT_EQ(p.paramNames().size(), 1u);
  EXPECT_EQ(p.paramAttribute("x", "min"), std::optional<std::string>("0"));
  p.addSubProperties("a");
  p.addSubProperties("b");
  p.addSubProperties("a");
  // Removes every block named a (both of them), leaving only b.
  p.removeSubProperties("a");
  ASSERT_EQ(p.subPropertiesList().size(), 1u);
  EXPECT_EQ(p.subPropertiesList()[0]->name(), "b");
}

TEST(Properties, CopiesAreDeep) {
  Properties p = sampleTree();
  Properties copy(p);
  p.subProperties("item")->setParam("index", 99);
  EXPECT_EQ(copy.subProperties("item")->paramOr("index", -1), 0);
  // Once the original changes, the copy compares unequal, so equality compares the contents.
  EXPECT_NE(copy, p);
}

/// A document of `depth` nested blocks, the innermost holding one parameter.
std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<properties name=\"b\">";
  text += "<param name=\"deepest\">1</param>";
  for (int i = 0; i < depth; ++i) text += "</properties>";
  return text;
}

TEST(Properties, RefusesWhatIsNotAPropertiesDocumentAndSaysWhy) {
  struct Case {
    char const* what;
    std::string text;
    char const* reason;
  } const cases[] = {
      {"not XML", "not xml", "not well-formed XML"},
      {"unclosed", "<properties name=\"a\"><param name=\"x\">1</param>", "not well-formed XML"},
      {"another root", "<other/>", "no <properties> element"},
      {"one level too deep", nested(PropertiesXml::MaxDepth + 1), "nested deeper than 256 levels"},
      // A 2.5 MB file whose reading once recursed a level per block, far past the stack's end.
      {"deeply nested", nested(100000), "nested deeper than 256 levels"},
  };
  // Each case is read twice. Given an error string, the reader must name the reason; without one,
  // it must still return null.
  for (auto const& c : cases) {
    std::string error;
    EXPECT_EQ(Properties::fromXml(c.text, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(Properties::fromXml(c.text), nullptr) << c.what;
  }

  // The deepest accepted nesting reads whole.
  auto deepest = Properties::fromXml(nested(PropertiesXml::MaxDepth));
  ASSERT_NE(deepest, nullptr);
  Properties const* block = deepest.get();
  // depth counts the outer block as 1 and rises by one per level walked down, so the innermost
  // block is reached at MaxDepth.
  int depth = 1;
  for (; !block->subPropertiesList().empty(); ++depth) block = block->subPropertiesList().front();
  EXPECT_EQ(depth, PropertiesXml::MaxDepth);
  EXPECT_EQ(block->paramOr("deepest", 0), 1);
}

TEST(Properties, ManyParametersKeepTheirOrderAndTheLastValueOfAKey) {
  // 200,000 parameters, every tenth key given twice: the second value wins
  // and keeps the first one's place.
  int const count = 200000;
  std::string text = "<properties name=\"many\">";
  for (int i = 0; i < count; ++i) {
    text += "<param name=\"p" + std::to_string(i) + "\" default=\"0\">" + std::to_string(i) + "</param>";
    // After pi for each multiple of 10, the key p(i/2) is written again with -1. p0 is repeated at
    // once, and i = 10 repeats p5.
    if (i % 10 == 0) text += "<param name=\"p" + std::to_string(i / 2) + "\">-1</param>";
  }
  text += "</properties>";
  auto many = Properties::fromXml(text);
  ASSERT_NE(many, nullptr);
  auto names = many->paramNames();
  // Repeated keys add no names, so there are still exactly count of them.
  ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
  for (int i : {0, 1, 5, 7, 99995, 99996, 100000, count - 1}) {
    EXPECT_EQ(names[i], "p" + std::to_string(i));
    // A key is repeated when twice it is a multiple of 10 and below count. For example, p99995 was
    // repeated at i = 199990 and reads -1, while p100000 would need i = 200000, which is past the
    // end.
    bool const repeated = i % 5 == 0 && i < count / 2;
    EXPECT_EQ(many->paramOr("p" + std::to_string(i), -2), repeated ? -1 : i) << i;
  }
  // p7 was never repeated, so it keeps the default given with its first value.
  EXPECT_EQ(many->paramDefaultText("p7"), std::optional<std::string>("0"));
}

TEST(Properties, KeysAreFoundAfterRemovalsCopiesAndMerges) {
  Properties p;
  for (char const* key : {"a", "b", "c", "d"}) p.setParam(key, std::string(key));
  p.removeParam("b");
  // Removing a key that is not there changes nothing.
  p.removeParam("missing");
  p.setParam("b", std::string("B"));
  // A removed key that is set again goes to the end, not back to its old place.
  EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"a", "c", "d", "b"}));
  for (auto const& [key, value] : {std::pair{"a", "a"}, {"b", "B"}, {"c", "c"}, {"d", "d"}})
    EXPECT_EQ(p.paramText(key), std::optional<std::string>(value)) << key;

  Properties copy(p);
  copy.setParam("c", std::string("changed"));
  copy.setParam("e", std::string("new"));
  EXPECT_EQ(p.paramText("c"), std::optional<std::string>("c"));
  EXPECT_FALSE(p.hasParam("e"));
  Properties assigned;
  assigned = copy;
  EXPECT_EQ(assigned.paramText("e"), std::optional<std::string>("new"));

  Properties merged;
  merged.setParam("d", std::string("old"));
  merged.copyFrom(copy);
  // copyFrom keeps d in the place merged gave it and appends copy's other keys in copy's order.
  EXPECT_EQ(merged.paramNames(), (std::vector<std::string>{"d", "a", "c", "b", "e"}));
  // The value of d comes from copy, not from merged.
  EXPECT_EQ(merged.paramText("d"), std::optional<std::string>("d"));
  merged.clear();
  EXPECT_FALSE(merged.hasParam("a"));
  merged.setParam("a", 1);
  // clear empties the key order too, so the new key is the only name.
  EXPECT_EQ(merged.paramNames(), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace Valdoran
