#pragma once

#include "GilLock.h"

#include "python/PythonInterpreter.h"

#include <atomic>
#include <string>

namespace Valdoran::PythonEmbedding {

/// The interpreter of this plugin library: CPython embedded in the host
/// process, running on the Python shared library that the Python plugin
/// loaded with global symbols. Python's error texts come back as
/// std::runtime_error; every call takes the interpreter lock.
class EmbeddedPythonInterpreter final : public PythonInterpreter {
 public:
  EmbeddedPythonInterpreter(std::string pythonLibraryPath, std::string pluginFolder, std::wstring pythonExecutable,
                            std::string virtualEnvironment);
  /// Finalises Python when it was started here.
  ~EmbeddedPythonInterpreter() override;

  std::string version() const override;
  bool isRunning() const override { return m_mainThread != nullptr; }
  std::string pythonLibraryPath() const override { return m_pythonLibraryPath; }
  std::string pluginFolder() const override { return m_pluginFolder; }

  std::vector<std::shared_ptr<Data>> evaluate(
      std::string const& code, std::unordered_map<std::string, std::shared_ptr<Data>> const& variables) override;
  void executeFile(std::string path) override;
  bool execute(std::string code) override;
  void setCallsInterruptible(bool interruptible) override;

  std::string virtualEnvironment() const override { return m_virtualEnvironment; }

  void start() override;
  void setApplicationController(ApplicationController& controller) override;

 private:
  void requireRunning() const;
  /// The executable Python should take as its own: the given one, else the
  /// one installed beside the shared library.
  std::wstring programName() const;
  void prepareNamespace();
  /// Runs `source` in the namespace (see `runInScopes`); throws with
  /// Python's error text.
  void run(std::string const& source, std::string const& fileName, bool script = false);
  /// Runs `body`, which runs Python code and leaves its error pending, in
  /// the scopes its caller asks for on Python's main thread: a `script`
  /// takes a Ctrl-C as KeyboardInterrupt, as a script python3 runs does;
  /// code run for the program leaves SIGINT and SIGTERM as the program
  /// handles them (and takes a Ctrl-C as KeyboardInterrupt only while
  /// calls are interruptible, ending the call by it whatever the code made
  /// of the exception). A Ctrl-C in the scopes' first or last moments is
  /// left pending as a KeyboardInterrupt.
  template <class Body>
  void runInScopes(bool script, Body&& body);

  std::string m_pythonLibraryPath;
  std::string m_pluginFolder;
  std::wstring m_pythonExecutable;
  std::string m_virtualEnvironment;
  PyThreadState* m_mainThread = nullptr;
  /// The thread that started Python: the only one that runs Python's signal
  /// handlers.
  unsigned long m_mainThreadId = 0;
  PyObject* m_namespace = nullptr;
  std::atomic<bool> m_callsInterruptible{false};
};

}  // namespace Valdoran::PythonEmbedding
