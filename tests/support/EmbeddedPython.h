#pragma once

// For tests that run Python inside the test process: the Python plugin,
// loaded once per process (Python starts only once in a process) through
// the plugin manager, as the host loads it. Only for test programs linked
// against libValdoranPython.

#include "TestPaths.h"

#include "host/plugin/PluginManager.h"
#include "python/PythonPlugin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace Valdoran::Test {

class EmbeddedPython {
 public:
  /// The process's Python, started on first use with the project's virtual
  /// environment (.venv, made by scripts/setup.sh, with pymust) when it
  /// exists, else with Debian's Python and its packages (numpy, but no
  /// pymust).
  static EmbeddedPython& get() {
    // Never destroyed: Python is not finalised at exit. Extension modules
    // such as scipy's destroy their C++ statics in the exit handlers, before
    // a static object's destructor could finalise Python, which would then
    // touch freed memory. (The host finalises it while the program still
    // runs, when it unloads the Python plugin.)
    static EmbeddedPython* instance = new EmbeddedPython;
    return *instance;
  }

  /// The plugin manager holding the Python plugin.
  PluginManager& manager() { return *m_manager; }
  /// The running interpreter, or null when Python could not start.
  PythonInterpreter* interpreter() const { return m_plugin ? m_plugin->interpreter() : nullptr; }
  /// The virtual environment Python runs in.
  std::string const& environment() const { return m_environment; }
  /// True when `import <module>` succeeds.
  bool canImport(std::string const& module) const {
    if (!interpreter()) return false;
    try {
      return interpreter()->execute("import " + module);
    } catch (std::exception const&) {
      return false;
    }
  }

  EmbeddedPython(EmbeddedPython const&) = delete;
  EmbeddedPython& operator=(EmbeddedPython const&) = delete;

 private:
  /// Removes the folder made to stand for a virtual environment at exit.
  struct MadeEnvironment {
    std::string path;
    ~MadeEnvironment() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };

  EmbeddedPython() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (std::string const venv = Valdoran::Test::pythonVirtualEnvironment(); fs::exists(fs::path(venv) / "pyvenv.cfg", ec))
      m_environment = venv;
    if (m_environment.empty()) {
      // A folder laid out like a virtual environment of Debian's Python.
      std::string pattern = (fs::temp_directory_path() / "valdoran-python-XXXXXX").string();
      if (mkdtemp(pattern.data())) {
        static MadeEnvironment made;
        made.path = m_environment = pattern;
        fs::create_directories(m_environment + "/bin");
        fs::create_symlink("/usr/bin/python3.11", m_environment + "/bin/python3");
        std::ofstream(m_environment + "/pyvenv.cfg") << "home = /usr/bin\ninclude-system-site-packages = true\n";
      }
    }
    setenv("VIRTUAL_ENV", m_environment.c_str(), 1);
    m_manager = std::make_unique<PluginManager>();
    m_manager->load(pluginLibrary("libValdoranPython.so"));
    m_plugin = m_manager->find<PythonPlugin>();
  }

  std::string m_environment;
  std::unique_ptr<PluginManager> m_manager;
  PythonPlugin* m_plugin = nullptr;
};

}  // namespace Valdoran::Test
