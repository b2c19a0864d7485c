/*
 * Tests the algorithm that loads Python scripts as files: when it is offered, how its factory
 * registers it, which controller its controller factory makes, and that it fails quietly without
 * the Python plugin. SomeData and OtherAlgorithm stand in for data and an algorithm of another
 * kind.
 */
#include "python/PythonScriptIoAlgorithm.h"

#include "host/algorithm/AlgorithmController.h"
#include "host/algorithm/IoController.h"
#include "host/core/Log.h"
#include "host/plugin/PluginManager.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <memory>

namespace Valdoran {
namespace {

struct SomeData : Data {
  int kind() const override { return ImageSet; }
};

struct OtherAlgorithm : Algorithm {
  void compute() override {}
};

TEST(PythonScriptIoAlgorithm, IsOfferedOnlyAsAFileLoader) {
  SomeData item;
  Algorithm* made = nullptr;
  // Offered only for an empty data list; with data it makes nothing, and a null out-pointer still
  // gets the answer.
  EXPECT_FALSE(PythonScriptIoAlgorithm::createCompatible(DataList{&item}, &made));
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(PythonScriptIoAlgorithm::createCompatible(DataList{}, nullptr));
  ASSERT_TRUE(PythonScriptIoAlgorithm::createCompatible(DataList{}, &made));
  std::unique_ptr<Algorithm> owned(made);
  auto* script = dynamic_cast<PythonScriptIoAlgorithm*>(made);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->ioMode(), IoAlgorithm::Load);
  EXPECT_EQ(script->supportedFileExtensions(), std::vector<std::string>{"py"});
  // The extension check ignores case and looks only at the file name, not at folders.
  EXPECT_TRUE(script->canLoad("/scripts/Run.PY"));
  EXPECT_FALSE(script->canLoad("/scripts.py/data.txt"));
}

TEST(PythonScriptIoAlgorithm, FactoryRegistersItUnderPython) {
  auto factory = makePythonScriptIoAlgorithmFactory();
  EXPECT_EQ(factory->name(), "PYTHON");
  ASSERT_EQ(factory->algorithmDescriptors().size(), 1u);
  auto const& d = factory->algorithmDescriptors()[0];
  EXPECT_EQ(d.id, "PYTHON.PythonScriptIo");
  EXPECT_EQ(d.menuPath, "IO;Python Script");
  EXPECT_TRUE(d.isIo);
  EXPECT_EQ(factory->identifierOf(typeid(PythonScriptIoAlgorithm)), "PYTHON.PythonScriptIo");

  SomeData item;
  // The factory, like createCompatible, refuses when data is given.
  EXPECT_EQ(factory->instantiateIoAlgorithm("PYTHON.PythonScriptIo", DataList{&item}), nullptr);
  auto algorithm = factory->instantiateIoAlgorithm("PYTHON.PythonScriptIo", DataList{});
  ASSERT_NE(algorithm, nullptr);
  EXPECT_EQ(algorithm->factoryInfo().id, "PYTHON.PythonScriptIo");
  EXPECT_EQ(algorithm->factoryInfo().name, "Python Script");
}

TEST(PythonScriptIoAlgorithm, ControllerOnlyForItself) {
  auto factory = makePythonScriptIoAlgorithmControllerFactory();
  EXPECT_EQ(factory->name(), "PYTHON");
  OtherAlgorithm other;
  // Both null and a foreign algorithm give no controller.
  EXPECT_EQ(factory->create(nullptr), nullptr);
  EXPECT_EQ(factory->create(&other), nullptr);
  PythonScriptIoAlgorithm script;
  // A Qt application must exist before a controller is made.
  Valdoran::Test::qtApplication();  // controllers are widgets
  std::unique_ptr<AlgorithmController> controller(factory->create(&script));
  auto* io = dynamic_cast<IoController*>(controller.get());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->algorithm(), &script);
  EXPECT_FALSE(io->showsParameters());
  EXPECT_TRUE(io->runsOnOpen());
}

TEST(PythonScriptIoAlgorithm, WithoutPythonPluginRunsNothingAndSaysNothing) {
  // Tests of the embedded interpreter that ran before in this process keep
  // its plugin loaded.
  if (PluginManager::instance()) GTEST_SKIP() << "a plugin manager runs in this process";
  Log::Capture log;
  PythonScriptIoAlgorithm script;
  script.setLocation("/does/not/matter.py");
  // Without the plugin compute ends in Error and logs nothing.
  script.compute();
  EXPECT_EQ(script.status(), Algorithm::Error);
  EXPECT_EQ(log.count(), 0u);
}

}  // namespace
}  // namespace Valdoran
