// The module `valdoran` and the data binding of the real embedded
// interpreter: image sets, point clouds and plain values into Python and
// back.

#include "tests/support/EmbeddedPython.h"

#include "host/algorithm/PlainValue.h"
#include "host/algorithm/PointCloud.h"
#include "host/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Valdoran {
namespace {

using Variables = std::unordered_map<std::string, std::shared_ptr<Data>>;

// The fixture uses the one embedded interpreter that EmbeddedPython::get() provides to all tests.
// A test is skipped when the interpreter did not start or numpy cannot be imported. Each test
// begins by importing numpy as np and valdoran into that interpreter.
class ValdoranModule : public ::testing::Test {
 protected:
  void SetUp() override {
    m_python = Valdoran::Test::EmbeddedPython::get().interpreter();
    if (!m_python) GTEST_SKIP() << "Python did not start in " << Valdoran::Test::EmbeddedPython::get().environment();
    if (!Valdoran::Test::EmbeddedPython::get().canImport("numpy")) GTEST_SKIP() << "numpy is not installed";
    m_python->execute("import numpy as np, valdoran");
  }

  std::vector<std::shared_ptr<Data>> evaluate(std::string const& code, Variables const& variables = {}) {
    // Returns one Data item per result of the expression; the plain-values test below shows how
    // tuples, lists and None map onto results.
    return m_python->evaluate(code, variables);
  }
  /// The plain value of an expression (a list is one value here, not a
  /// list of results).
  PlainValue::Value value(std::string const& code, Variables const& variables = {}) {
    auto results = evaluate("[" + code + "]", variables);
    EXPECT_EQ(results.size(), 1u) << code;
    auto* plain = results.empty() ? nullptr : dynamic_cast<PlainValue*>(results[0].get());
    EXPECT_NE(plain, nullptr) << code;
    // Without a PlainValue the failure is already recorded, so false is returned and the caller's
    // comparison fails instead of dereferencing null.
    return plain ? plain->value() : PlainValue::Value(false);
  }
  /// The text of the error an expression raises.
  std::string error(std::string const& code, Variables const& variables = {}) {
    try {
      // Returns the first exception's text. If nothing is thrown, a failure is added and the empty
      // text returned makes any find() give npos.
      evaluate(code, variables);
    } catch (std::exception const& e) {
      return e.what();
    }
    ADD_FAILURE() << code << " raised nothing";
    return {};
  }

  template <typename T>
  static std::shared_ptr<SharedImageSet> imageSet(PixelType type, Eigen::Vector3i size, int channels) {
    TypedImage<T> image(ImageDescriptor(type, size, channels));
    // Pixel i holds i % 100, so every value from 0 to 99 fits even a signed char and converts
    // exactly to double.
    for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = static_cast<T>(i % 100);
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(image)));
    return set;
  }

  PythonInterpreter* m_python = nullptr;
};

using List = PlainValue::List;
// These helpers pin the Value alternative: integers as int64 and text as std::string.
PlainValue::Value integer(std::int64_t v) { return v; }
PlainValue::Value text(char const* v) { return std::string(v); }

TEST_F(ValdoranModule, ImageSetsReachPythonAsReadOnlyArraysOfEveryPixelType) {
  struct Case {
    std::shared_ptr<SharedImageSet> set;
    char const* dtype;
  } const cases[] = {
      {imageSet<char>(PixelType::Char, {3, 2, 1}, 1), "int8"},
      {imageSet<unsigned char>(PixelType::UChar, {3, 2, 1}, 1), "uint8"},
      {imageSet<short>(PixelType::Short, {3, 2, 2}, 1), "int16"},
      {imageSet<unsigned short>(PixelType::UShort, {3, 2, 1}, 2), "uint16"},
      {imageSet<int>(PixelType::Int, {2, 4, 1}, 1), "int32"},
      {imageSet<unsigned>(PixelType::UInt, {3, 2, 1}, 1), "uint32"},
      {imageSet<float>(PixelType::Float, {3, 2, 3}, 1), "float32"},
      {imageSet<float>(PixelType::HalfFloat, {3, 2, 1}, 1), "float32"},
      {imageSet<double>(PixelType::Double, {5, 2, 1}, 1), "float64"},
  };
  // The HalfFloat image here holds float elements and reaches Python as float32.
  for (auto const& c : cases) {
    auto const& d = c.set->get(0)->descriptor();
    Variables variables{{"s", c.set}};
    // The expected shape lists slices, height, width and channels. For example, the Short case
    // with size {3, 2, 2} gives [2, 2, 3, 1].
    std::string const shape = "[" + std::to_string(d.slices()) + ", " + std::to_string(d.height()) + ", " +
                              std::to_string(d.width()) + ", " + std::to_string(d.channels()) + "]";
    EXPECT_EQ(value("[len(s), s.kind, s.modality, s[0].width, s[0].height, s[0].slices, s[0].channels, "
                    "s[0].pixel_type, str(np.asarray(s[0]).dtype)]",
                    variables),
              PlainValue::Value(List{PlainValue(integer(1)), PlainValue(integer(c.set->kind())),
                                     PlainValue(integer(0)), PlainValue(integer(d.width())),
                                     PlainValue(integer(d.height())), PlainValue(integer(d.slices())),
                                     PlainValue(integer(d.channels())),
                                     PlainValue(integer(static_cast<std::int64_t>(d.pixelType()))),
                                     PlainValue(text(c.dtype))}))
        << c.dtype;
    // The array views the host's pixels in (slices, height, width, channels).
    auto const& memory = *c.set->get(0)->mem();
    // The last pixel is read at [z, y, x, ch] in Python and at (x, y, z, ch) on the host, and both
    // reads must give the same double.
    int const x = d.width() - 1, y = d.height() - 1, z = d.slices() - 1, ch = d.channels() - 1;
    EXPECT_EQ(value("str(list(np.asarray(s[0]).shape))", variables), PlainValue::Value(shape)) << c.dtype;
    EXPECT_EQ(value("float(np.asarray(s[0])[" + std::to_string(z) + ", " + std::to_string(y) + ", " +
                        std::to_string(x) + ", " + std::to_string(ch) + "])",
                    variables),
              PlainValue::Value(memory.valueAsDouble(x, y, z, ch)))
        << c.dtype;
    EXPECT_EQ(value("np.asarray(s[0]).flags.writeable", variables), PlainValue::Value(false)) << c.dtype;
  }
  // Writing through a byte view of the image must raise a read-only error.
  EXPECT_NE(error("memoryview(s[0]).cast('B').__setitem__(0, 1)",
                  {{"s", imageSet<unsigned char>(PixelType::UChar, {2, 2, 1}, 1)}})
                .find("read-only"),
            std::string::npos);
}

TEST_F(ValdoranModule, ScriptsBuildImageSetsFromArrays) {
  struct Case {
    char const* expression;
    int kind;
    std::size_t images;
    PixelType type;
    Eigen::Vector3i size;
    int channels;
  } const cases[] = {
      {"valdoran.SharedImageSet(np.arange(12, dtype=np.float32).reshape(3, 4))", 1, 1, PixelType::Float, {4, 3, 1}, 1},
      {"valdoran.SharedImageSet([np.zeros((1, 3, 4))])", 2, 1, PixelType::Double, {4, 3, 1}, 1},
      {"valdoran.SharedImageSet([np.zeros((2, 3, 4, 2), np.int16)] * 3)", 2, 3, PixelType::Short, {4, 3, 2}, 2},
      {"valdoran.SharedImageSet([np.zeros((3, 4), np.uint8), np.zeros((3, 4), np.uint8)])", 1, 2, PixelType::UChar,
       {4, 3, 1}, 1},
      {"valdoran.SharedImageSet(np.zeros((2, 2), np.int32), modality=4)", 1, 1, PixelType::Int, {2, 2, 1}, 1},
      {"valdoran.SharedImageSet([])", 0, 0, PixelType::Float, {0, 0, 0}, 0},
  };
  // Axes map in reverse. A (3, 4) array is 4 wide and 3 high, and a fourth axis gives the channel
  // count, so (2, 3, 4, 2) gives size {4, 3, 2} with 2 channels. In these cases, 2-axis arrays
  // give kind 1, arrays with more axes give kind 2, and an empty list gives kind 0 with no images.
  for (auto const& c : cases) {
    auto results = evaluate(c.expression);
    ASSERT_EQ(results.size(), 1u) << c.expression;
    auto set = std::dynamic_pointer_cast<SharedImageSet>(results[0]);
    ASSERT_NE(set, nullptr) << c.expression;
    EXPECT_EQ(set->kind(), c.kind) << c.expression;
    ASSERT_EQ(set->size(), c.images) << c.expression;
    // An empty set has no image whose descriptor could be checked.
    if (!c.images) continue;
    auto const d = set->get(0)->descriptor();
    EXPECT_EQ(d.pixelType(), c.type) << c.expression;
    EXPECT_EQ(d.dimensions(), c.size) << c.expression;
    EXPECT_EQ(d.channels(), c.channels) << c.expression;
  }
  // The modality keyword is carried into the set.
  EXPECT_EQ(std::dynamic_pointer_cast<SharedImageSet>(evaluate(cases[4].expression)[0])->modality(), 4);

  // Elements arrive in order, also from an array that is not contiguous.
  auto set = std::dynamic_pointer_cast<SharedImageSet>(
      evaluate("valdoran.SharedImageSet(np.arange(24, dtype=np.float64).reshape(4, 3, 2).transpose(2, 1, 0))")[0]);
  ASSERT_NE(set, nullptr);
  auto const& memory = *set->get(0)->mem();
  ASSERT_EQ(memory.descriptor().dimensions(), Eigen::Vector3i(4, 3, 2));
  // arange(24).reshape(4, 3, 2) holds a*6 + b*2 + c at [a, b, c]. After transpose(2, 1, 0), the
  // element at [z, y, x] is x*6 + y*2 + z. So x = 1, y = 2, z = 1 must read 11 even though the
  // source is a strided view.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(memory.valueAsDouble(x, y, z), x * 6 + y * 2 + z);
}

TEST_F(ValdoranModule, ArraysThatCannotBeImagesAreRefusedBeforeAnythingIsAllocated) {
  struct Case {
    char const* expression;
    char const* message;
  } const cases[] = {
      {"valdoran.SharedImageSet(np.zeros((2, 2), np.int64))", "format 'l' (8 bytes) are not supported"},
      {"valdoran.SharedImageSet(np.zeros((2, 2), np.complex64))", "are not supported"},
      {"valdoran.SharedImageSet(np.zeros((2, 2), np.float16))", "are not supported"},
      {"valdoran.SharedImageSet(np.zeros((2, 2), '>f4'))", "are not supported"},
      {"valdoran.SharedImageSet(np.zeros(5))", "got 1 axes"},
      {"valdoran.SharedImageSet(np.zeros((1, 1, 1, 1, 1)))", "got 5 axes"},
      {"valdoran.SharedImageSet(np.zeros((0, 4)))", "is empty"},
      // 40 GB claimed by an array of one element.
      {"valdoran.SharedImageSet(np.lib.stride_tricks.as_strided(np.zeros(1), (10, 20000, 20000), (0, 0, 0)))",
       "exceeds 16384 pixels"},
      {"valdoran.SharedImageSet(np.lib.stride_tricks.as_strided(np.zeros(1), (16, 16384, 16384), (0, 0, 0)))",
       "more than 268435456"},
      {"valdoran.SharedImageSet([np.zeros((2, 2)), 'text'])", "a bytes-like object is required"},
      {"valdoran.SharedImageSet(3)", "images must be an array or a list of arrays"},
      {"valdoran.SharedImage()", "cannot create"},
      {"valdoran.Data()", "cannot create"},
  };
  // Each expression must raise an error containing the given text. The strided cases use zero
  // strides, so one element stands for every position. The shape (10, 20000, 20000) exceeds the
  // per-side limit. The shape (16, 16384, 16384) keeps each side within 16384 but totals
  // 4294967296 pixels, above 268435456.
  for (auto const& c : cases) EXPECT_NE(error(c.expression).find(c.message), std::string::npos) << c.expression;
}

TEST_F(ValdoranModule, PointCloudsGoBothWays) {
  auto cloud = std::make_shared<PointCloud>(std::vector<Eigen::Vector3d>{{1, 2, 3}, {4, 5, 6}}, 0, 0, "");
  cloud->setWeights({1.0, 0.5});
  auto bare = std::make_shared<PointCloud>(std::vector<Eigen::Vector3d>{{0, 0, 0}});
  auto empty = std::make_shared<PointCloud>();
  Variables variables{{"c", cloud}, {"b", bare}, {"e", empty}};
  // A cloud without weights shows its weights as None, and even an empty cloud's array has 3
  // columns.
  EXPECT_EQ(value("[len(c), np.asarray(c.points).tolist(), c.weights, b.weights is None, len(e), "
                  "np.asarray(e).shape[1]]",
                  variables),
            PlainValue::Value(List{
                PlainValue(integer(2)),
                PlainValue(List{PlainValue(List{PlainValue(1.0), PlainValue(2.0), PlainValue(3.0)}),
                                PlainValue(List{PlainValue(4.0), PlainValue(5.0), PlainValue(6.0)})}),
                PlainValue(List{PlainValue(1.0), PlainValue(0.5)}), PlainValue(true), PlainValue(integer(0)),
                PlainValue(integer(3))}));
  // The points array is read-only, like the image arrays.
  EXPECT_EQ(value("np.asarray(c).flags.writeable", variables), PlainValue::Value(false));

  struct Case {
    char const* expression;
    std::vector<Eigen::Vector3d> points;
    std::vector<double> weights;
  } const cases[] = {
      {"valdoran.PointCloud(np.array([[1, 2, 3], [4, 5, 6]], np.float32))", {{1, 2, 3}, {4, 5, 6}}, {}},
      {"valdoran.PointCloud([(0.5, 0, -1)], weights=[2])", {{0.5, 0, -1}}, {2.0}},
      {"valdoran.PointCloud(np.zeros((0, 3)), np.zeros(0))", {}, {}},
      {"valdoran.PointCloud(np.asarray(c), weights=c.weights)", {{1, 2, 3}, {4, 5, 6}}, {1.0, 0.5}},
  };
  // Float32 input, tuples, zero-length arrays and a cloud's own array all become double points.
  // Weights are set only when passed.
  for (auto const& c : cases) {
    auto results = evaluate(c.expression, variables);
    ASSERT_EQ(results.size(), 1u) << c.expression;
    auto made = std::dynamic_pointer_cast<PointCloud>(results[0]);
    ASSERT_NE(made, nullptr) << c.expression;
    EXPECT_EQ(made->points(), c.points) << c.expression;
    EXPECT_EQ(made->weights(), c.weights) << c.expression;
  }
  // Two columns, two-element tuples, a weight count that differs from the point count, and a
  // string each raise an error.
  for (auto const* bad : {"valdoran.PointCloud(np.zeros((2, 2)))", "valdoran.PointCloud([(1, 2)])",
                          "valdoran.PointCloud(np.zeros((2, 3)), weights=[1])", "valdoran.PointCloud('abc')"})
    EXPECT_FALSE(error(bad).empty()) << bad;
}

TEST_F(ValdoranModule, InputsComeBackAsTheSameData) {
  auto set = imageSet<float>(PixelType::Float, {2, 2, 1}, 1);
  auto cloud = std::make_shared<PointCloud>();
  auto results = evaluate("(s, c, s)", {{"s", set}, {"c", cloud}});
  ASSERT_EQ(results.size(), 3u);
  // Inputs come back as the very same shared pointers, with the repeated s returned twice. Python
  // sees them as SharedImageSet and PointCloud.
  EXPECT_EQ(results[0], set);
  EXPECT_EQ(results[1], cloud);
  EXPECT_EQ(results[2], set);
  EXPECT_EQ(value("type(s).__name__ + ' ' + type(c).__name__", {{"s", set}, {"c", cloud}}),
            PlainValue::Value(text("SharedImageSet PointCloud")));
}

TEST_F(ValdoranModule, PlainValuesComeBackAsPlainValues) {
  auto set = imageSet<float>(PixelType::Float, {2, 2, 1}, 1);
  struct Case {
    char const* expression;
    std::vector<PlainValue::Value> values;  // one per result; data items stand as "data"
  } const cases[] = {
      {"42", {integer(42)}},
      {"-2**63", {integer(std::numeric_limits<std::int64_t>::min())}},
      {"2.5", {2.5}},
      {"True", {true}},
      {"'Grüße'", {text("Grüße")}},
      {"None", {}},
      {"[]", {}},
      {"(1, 'a')", {integer(1), text("a")}},
      {"[1, [2.5, [True, 'x']], []]",
       {integer(1),
        List{PlainValue(2.5), PlainValue(List{PlainValue(true), PlainValue(text("x"))})},
        List{}}},
      {"np.float32(0.5)", {0.5}},
      {"np.int16(-7)", {integer(-7)}},
      {"np.uint64(2**63 - 1)", {integer(std::numeric_limits<std::int64_t>::max())}},
      {"[s, 3]", {text("data"), integer(3)}},
      {"[[s, 3]]", {text("data"), integer(3)}},
      {"[None, 1]", {integer(1)}},
      {"[[None, 1]]", {List{PlainValue(integer(1))}}},
  };
  // A top-level tuple or list gives one result per element, and None or an empty list gives
  // nothing. A data item inside nested lists becomes a result of its own. Nested lists of plain
  // values stay one List, with None dropped inside them too.
  for (auto const& c : cases) {
    auto results = evaluate(c.expression, {{"s", set}});
    ASSERT_EQ(results.size(), c.values.size()) << c.expression;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // Data items are recognised by pointer identity with s.
      if (results[i] == set) {
        EXPECT_EQ(c.values[i], text("data")) << c.expression;
        continue;
      }
      auto* plain = dynamic_cast<PlainValue*>(results[i].get());
      ASSERT_NE(plain, nullptr) << c.expression;
      EXPECT_EQ(plain->value(), c.values[i]) << c.expression << " #" << i;
      EXPECT_EQ(results[i]->kind(), Data::Unknown);
    }
  }
  // The int64 range is exact: -2**63 and numpy's 2**63 - 1 pass while 2**64 fails. A list
  // containing itself stops at 64 levels. Objects with no mapping, numpy arrays included, raise a
  // conversion error.
  for (auto const& [expression, message] :
       std::vector<std::pair<char const*, char const*>>{
           {"2**64", "outside 64 bits"},
           {"[2**64]", "outside 64 bits"},
           {"(lambda a: (a.append(a), [a])[1])([])", "nested deeper than 64 levels"},
           {"object()", "Cannot convert a Python object of type object into data"},
           {"np.array([1, 2])", "Cannot convert a Python object of type numpy.ndarray into data"},
       })
    EXPECT_NE(error(expression).find(message), std::string::npos) << expression << ": " << error(expression);
}

TEST_F(ValdoranModule, PlainValuesReachPythonAsItsOwn) {
  Variables variables{
      {"n", std::make_shared<PlainValue>(integer(41))},
      {"x", std::make_shared<PlainValue>(0.25)},
      {"t", std::make_shared<PlainValue>(text("abc"))},
      {"l", std::make_shared<PlainValue>(List{PlainValue(true), PlainValue(List{PlainValue(integer(2))})})},
  };
  // Plain values arrive as Python int, float, str and nested list, and a true value is the True
  // singleton.
  EXPECT_EQ(value("[type(n).__name__, n + 1, x * 2, t.upper(), l[1][0] + 1, l[0] is True]", variables),
            PlainValue::Value(List{PlainValue(text("int")), PlainValue(integer(42)), PlainValue(0.5),
                                   PlainValue(text("ABC")), PlainValue(integer(3)), PlainValue(true)}));
}

}  // namespace
}  // namespace Valdoran
