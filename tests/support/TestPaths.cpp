/*
 * Paths of the built programs, libraries and folders that the tests use, taken from macros the
 * build defines. Only the plugin folder can be overridden, through VALDORAN_PLUGIN_DIR.
 */
#include "TestPaths.h"

#include <cstdlib>

namespace Valdoran::Test {

std::string pluginDirectory() {
  if (char const* env = std::getenv("VALDORAN_PLUGIN_DIR")) return env;
  return VALDORAN_PLUGIN_BUILD_DIR;
}

// Joins with "/" whichever plugin folder pluginDirectory chose.
std::string pluginLibrary(std::string const& fileName) { return pluginDirectory() + "/" + fileName; }

std::string programPath() { return VALDORAN_PROGRAM_PATH; }

std::string screenGrabPath() { return VALDORAN_SCREEN_GRAB_PATH; }

std::string pauseAtFsyncLibrary() { return VALDORAN_PAUSE_AT_FSYNC_PATH; }
std::string interruptWhenPythonTakesSigintLibrary() { return VALDORAN_INTERRUPT_WHEN_PYTHON_TAKES_SIGINT_PATH; }

std::string testPluginDirectory() { return VALDORAN_TEST_PLUGIN_DIR; }

std::string pythonVirtualEnvironment() { return VALDORAN_PYTHON_VENV; }

}  // namespace Valdoran::Test
