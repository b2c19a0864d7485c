#pragma once

#include "PythonExit.h"
#include "PythonInterpreter.h"

#include "host/core/DynamicLib.h"
#include "host/plugin/ValdoranLibPlugin.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace Valdoran {

/// The Python integration plugin. Its `init` finds the Python environment
/// (an activated virtual environment, else the one chosen in the settings),
/// loads its shared library and the interpreter plugin built for its version,
/// starts the interpreter and registers the Python script IO algorithm. It
/// owns the interpreter for the life of the process; other code borrows it
/// through `interpreter()`.
class PythonPlugin : public ValdoranLibPlugin {
 public:
  PythonPlugin();
  ~PythonPlugin() override;

  static char const* id();

  /// How long the environment's Python executable may take to name its
  /// library (a plain start of Python takes a fraction of a second), and the
  /// most it may print: a library path, never more than the system's
  /// longest path.
  static constexpr std::chrono::seconds LocateTimeLimit{10};
  static constexpr std::size_t MaxLibraryPathOutput = 4096;

  std::string author() const override;
  std::string description() const override;
  /// 0 when the interpreter was created and the factories registered, 2 when
  /// start-up stopped after a logged reason, 3 when no Python library could
  /// be found (the library-locating step logs why).
  int init() override;
  /// Hands the controller to the interpreter and runs the user's startup
  /// script. Its errors are logged; a `sys.exit` or an interrupt in it is
  /// kept as `startupScriptExit`, its traceback logged for an interrupt.
  void setApplicationController(ApplicationController& controller) override;

  bool isInterpreterRunning() const { return m_interpreter != nullptr; }
  /// The interpreter, or null; it stays owned by the plugin.
  PythonInterpreter* interpreter() const { return m_interpreter.get(); }
  /// The interpreter of the first initialised Python plugin of the running
  /// plugin manager, or null.
  static PythonInterpreter* runningInterpreter();
  /// How the startup script ended itself, when it called `sys.exit` or was
  /// interrupted (a Ctrl-C included): a program about to run a script ends
  /// then instead, as it would after the script ended so. Empty when there
  /// was none, or it ran to its end or failed.
  std::optional<PythonExit> const& startupScriptExit() const { return m_startupScriptExit; }

 private:
  std::unique_ptr<PythonInterpreter> loadInterpreter(std::string const& pythonLibraryPath, int major, int minor,
                                                     std::optional<std::string> pythonExecutable,
                                                     std::string virtualEnvironment);

  /// The steps of `init`; each returns the result of `init` when start-up
  /// ends there, nothing when it goes on.
  static void registerSettingsPage();
  static bool isPythonAlreadyInitialized();
  void chooseEnvironment();
  std::optional<int> checkEnvironment() const;
  void recogniseExecutable();
  void locateLibraryOfExecutable();
  std::optional<int> loadPythonAndInterpreter();
  void startInterpreter();
  static void registerScriptIoFactories();

  std::string m_pythonPath;
  std::string m_virtualEnvironment;
  std::optional<std::string> m_pythonExecutable;
  std::unique_ptr<Platform::DynamicLib> m_pythonLibrary;
  std::unique_ptr<PythonInterpreter> m_interpreter;
  std::optional<PythonExit> m_startupScriptExit;
};

}  // namespace Valdoran
