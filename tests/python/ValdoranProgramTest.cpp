// The host program's Python commands, run as a user would.

#include "StartupProbe.h"

#include "host/core/Platform.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Valdoran::Test {
namespace {

class ValdoranProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    m_environment.set("VALDORAN_SETTINGS_DIR", m_settings.path());
    m_environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
    m_environment.set("VIRTUAL_ENV", std::nullopt);
    m_environment.set("CONDA_PREFIX", std::nullopt);
  }
  TemporaryFolder m_settings;
  TemporaryFolder m_work;
  EnvironmentGuard m_environment;
};

TEST_F(ValdoranProgram, ListsThePythonAlgorithmAndRunsScripts) {
  std::string plugins = Platform::readProcessOutput(programPath(), {"plugins"});
  EXPECT_NE(plugins.find("Plugin Valdoran.Python (init returned 0)"), std::string::npos) << plugins;
  EXPECT_NE(plugins.find("PYTHON.PythonScriptIo  [IO;Python Script]"), std::string::npos) << plugins;

  std::string marker = m_work.path() + "/marker";
  std::string script = m_work.write(
      "script.py", "import valdoran\nopen('" + marker + "', 'w').write(valdoran.application())\nprint('done')\n");
  EXPECT_EQ(Platform::readProcessOutput(programPath(), {"run-script", script}), "done\n");
  std::ifstream in(marker);
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, "valdoran");
}

}  // namespace
}  // namespace Valdoran::Test
