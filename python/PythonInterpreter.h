#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Valdoran {

class ApplicationController;
class Data;

/// An embedded Python interpreter, created by an interpreter plugin library
/// (ValdoranPythonInterpreter3.N, built for Python 3.N) through its C entry
/// point `createPythonInterpreter`. Calls run on the caller's thread; each
/// takes Python's global interpreter lock for its duration, so they may come
/// from any thread. Code runs in one persistent namespace: names defined by
/// executed code stay visible to later calls.
class PythonInterpreter {
 public:
  virtual ~PythonInterpreter() = default;

  /// The Python version the interpreter was built for: major, ".", minor.
  virtual std::string version() const = 0;

  /// True between a successful `start()` and the destruction.
  virtual bool isRunning() const = 0;
  /// The Python shared library the interpreter runs on.
  virtual std::string pythonLibraryPath() const = 0;
  /// The folder of the interpreter plugin libraries.
  virtual std::string pluginFolder() const = 0;

  /// Evaluates the expression `code` with `variables` bound as Python names
  /// and returns its value as data: a data item, a list or tuple of them, or
  /// None for no data. Python errors are thrown as std::runtime_error with
  /// Python's error text.
  virtual std::vector<std::shared_ptr<Data>> evaluate(
      std::string const& code, std::unordered_map<std::string, std::shared_ptr<Data>> const& variables) = 0;
  /// Runs a Python file as the main module; throws std::runtime_error when
  /// the file cannot be read or raises: `PythonExit` (python/PythonExit.h)
  /// when it calls sys.exit or is interrupted. Run on the thread that
  /// started Python, it takes a Ctrl-C as python3 does, as a
  /// KeyboardInterrupt, when the process leaves SIGINT to its default
  /// action; SIGINT is handled as before again once it returns.
  virtual void executeFile(std::string path) = 0;
  /// Runs Python statements; throws std::runtime_error with Python's error
  /// text when they raise (`PythonExit` as `executeFile`). Returns true when
  /// they ran.
  virtual bool execute(std::string code) = 0;

  /// Python code that `execute` and `evaluate` run for the program leaves
  /// SIGINT and SIGTERM to the program: importing Python's signal module
  /// does not take SIGINT over, and what the code does to their handling
  /// through that module is undone when the call returns. While calls are
  /// interruptible, a Ctrl-C instead stops the code that they run on the
  /// thread that started Python, as a KeyboardInterrupt, where the process
  /// leaves SIGINT to its default action: such a call then throws
  /// `PythonExit` for the interruption, also for a Ctrl-C in its last
  /// moments and whatever the code made of the KeyboardInterrupt (caught
  /// it, or raised another error in its place, as the imports of C
  /// extensions through PyCapsule_Import do), and SIGINT is handled as
  /// before again once it returns. Off at first.
  virtual void setCallsInterruptible(bool interruptible) = 0;

  /// Keeps the calls of an interpreter (none: nothing) interruptible while
  /// it lives.
  class InterruptibleCalls {
   public:
    explicit InterruptibleCalls(PythonInterpreter* interpreter) : m_interpreter(interpreter) {
      if (m_interpreter) m_interpreter->setCallsInterruptible(true);
    }
    ~InterruptibleCalls() {
      if (m_interpreter) m_interpreter->setCallsInterruptible(false);
    }
    InterruptibleCalls(InterruptibleCalls const&) = delete;
    InterruptibleCalls& operator=(InterruptibleCalls const&) = delete;

   private:
    PythonInterpreter* m_interpreter;
  };

  /// The virtual environment the interpreter was created for, if any.
  virtual std::string virtualEnvironment() const = 0;

  /// Initialises Python; throws std::runtime_error when it cannot.
  virtual void start() = 0;
  /// Makes the host's application reachable from Python (module `valdoran`).
  virtual void setApplicationController(ApplicationController& controller) = 0;
};

/// The entry point of an interpreter plugin library: a new interpreter owned
/// by the caller. `pythonExecutable` is empty when the environment was given
/// as a library.
using CreatePythonInterpreterFunction = PythonInterpreter* (*)(char const* pythonLibraryPath,
                                                               char const* pluginFolder,
                                                               wchar_t const* pythonExecutable,
                                                               char const* virtualEnvironment);

}  // namespace Valdoran
