/*
 * Checks that an AlgorithmFactory registers algorithm types under ids prefixed with the factory's
 * name, and that each registered descriptor tests a data selection and creates an algorithm from
 * it. FakeData supplies a chosen kind. Simple accepts one item of kind 1 and throws on kind 9.
 * Reader, an IO algorithm, records whether it read the global settings. TestFactory registers all
 * of them, including a second "Simple", which the factory drops with a warning.
 */
#include "host/algorithm/AlgorithmFactory.h"
#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Valdoran {
namespace {

// Reports whatever kind it was built with, so each test can pick which branch of
// Simple::createCompatible runs.
struct FakeData : Data {
  explicit FakeData(int k) : k(k) {}
  int kind() const override { return k; }
  int k;
};

/// Fits exactly one item of kind 1; throws for kind 9.
struct Simple : Algorithm {
  // Serves as the compatibility test when out is null and as the creator otherwise; the tests
  // expect a standard exception thrown here to be caught and logged by the descriptor's create,
  // not passed on.
  static bool createCompatible(DataList const& data, Algorithm** out) {
    if (data.size() != 1) return false;
    if (data.get(0)->kind() == 9) throw std::runtime_error("broken input");
    if (data.get(0)->kind() != 1) return false;
    if (out) *out = new Simple;
    return true;
  }
  void compute() override {}
};

struct Reader : IoAlgorithm {
  void configureFromGlobalSettings() override { configuredFromSettings = true; }
  void compute() override {}
  bool configuredFromSettings = false;
};

// The third registration reuses the name Simple, so two descriptors remain, in registration order:
// index 0 is Test.Reader and index 1 is Test.Simple.
struct TestFactory : AlgorithmFactory {
  TestFactory() : AlgorithmFactory("Test") {
    registerAlgorithm<Reader>("Reader", "IO;Things;Read Things");
    registerAlgorithm<Simple>("Simple", "Menu;Simple Thing", Descriptor::Advanced);
    registerAlgorithm<Reader>("Simple", "Menu;Duplicate");
  }
};

TEST(AlgorithmFactory, RegistersFullIdentifiersAndWarnsOnDuplicates) {
  Log::Capture log;
  TestFactory f;
  ASSERT_EQ(f.algorithmDescriptors().size(), 2u);
  EXPECT_EQ(f.algorithmDescriptors()[0].id, "Test.Reader");
  EXPECT_EQ(f.algorithmDescriptors()[1].id, "Test.Simple");
  EXPECT_EQ(f.algorithmDescriptors()[1].menuPath, "Menu;Simple Thing");
  // The flags hold Descriptor::Advanced from the registration; the test expects its value to be 2.
  EXPECT_EQ(f.algorithmDescriptors()[1].flags.value(), 2);
  EXPECT_TRUE(f.algorithmDescriptors()[0].isIo);
  EXPECT_FALSE(f.algorithmDescriptors()[1].isIo);
  EXPECT_TRUE(log.contains(Log::Warning, "Algorithm already registered: Test.Simple", "AlgorithmFactory"));
  EXPECT_EQ(f.identifierOf(typeid(Simple)), std::optional<std::string>("Test.Simple"));
}

TEST(AlgorithmFactory, DisplayNameIsTheLastMenuToken) {
  EXPECT_EQ(AlgorithmFactory::displayNameOf("Ultrasound;Advanced;Advanced Scan-conversion"),
            "Advanced Scan-conversion");
  EXPECT_EQ(AlgorithmFactory::displayNameOf("Single"), "Single");
  EXPECT_EQ(AlgorithmFactory::displayNameOf(""), "");
}

TEST(AlgorithmFactory, CreateSetsFactoryInfoAndCatchesStandardExceptions) {
  TestFactory f;
  Log::Capture log;
  FakeData fits(1), throws(9), other(2);
  auto const& simple = f.algorithmDescriptors()[1];
  EXPECT_TRUE(simple.compatible(DataList{&fits}));
  EXPECT_FALSE(simple.compatible(DataList{&other}));

  auto made = simple.create(DataList{&fits});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->factoryInfo().id, "Test.Simple");
  EXPECT_EQ(made->factoryInfo().name, "Simple Thing");
  EXPECT_EQ(made->factoryInfo().inputs.size(), 1u);

  // An incompatible selection gives null without any log entry, unlike the throwing case that
  // follows.
  EXPECT_EQ(simple.create(DataList{&other}), nullptr);
  EXPECT_EQ(log.count(), 0u);
  // Kind 9 makes createCompatible throw; the error message is built from the menu path and the
  // exception's text, with an empty category.
  EXPECT_EQ(simple.create(DataList{&throws}), nullptr);
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Error);
  EXPECT_EQ(entries[0].category, "");
  EXPECT_EQ(entries[0].message, "Cannot create algorithm Menu;Simple Thing: broken input");
}

TEST(AlgorithmFactory, IoAlgorithmsNeedAnEmptySelectionAndReadGlobalSettings) {
  TestFactory f;
  FakeData item(1);
  auto const& reader = f.algorithmDescriptors()[0];
  // An IO algorithm fits only an empty selection; instantiateIoAlgorithm calls
  // configureFromGlobalSettings on it, while instantiateAlgorithm refuses it.
  EXPECT_TRUE(reader.compatible(DataList{}));
  EXPECT_FALSE(reader.compatible(DataList{&item}));
  EXPECT_EQ(reader.create(DataList{&item}), nullptr);
  auto made = f.instantiateIoAlgorithm("Test.Reader", DataList{});
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(static_cast<Reader*>(made.get())->configuredFromSettings);
  EXPECT_EQ(f.instantiateAlgorithm("Test.Reader", DataList{}), nullptr) << "IO algorithms are instantiated as IO";
}

}  // namespace
}  // namespace Valdoran
