#include "GilLock.h"

#include "EmbeddedPythonInterpreter.h"

#include "DataBinding.h"
#include "KeyboardInterruptScope.h"
#include "ProgramSignalsScope.h"
#include "PythonError.h"
#include "PythonSignalModule.h"
#include "SigintKeptFromPython.h"
#include "ValdoranModule.h"

#include "host/core/File.h"
#include "host/core/GlobalSettings.h"
#include "python/PythonExit.h"

#include <csignal>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace Valdoran::PythonEmbedding {
namespace {

/// The installation prefix of a Python shared library: the folder above its
/// "lib" folder (or above "lib/<multiarch>").
std::filesystem::path prefixOfLibrary(std::string const& libraryPath) {
  // Links such as /lib -> /usr/lib are resolved first, so that the prefix is
  // the installation's own.
  std::error_code ec;
  std::filesystem::path library = std::filesystem::canonical(libraryPath, ec);
  if (ec) library = libraryPath;
  std::filesystem::path folder = library.parent_path();
  if (folder.filename().string().find("-linux-") != std::string::npos) folder = folder.parent_path();
  return folder.parent_path();
}

bool sysPathIsLeftAlone() {
  auto settings = GlobalSettings::loadProperties("Valdoran::PythonSettings");
  return settings && settings->paramOr("dontModifySysPath", false);
}

void throwOnStatus(PyStatus const& status, PyConfig& config) {
  if (!PyStatus_Exception(status)) return;
  PyConfig_Clear(&config);
  throw std::runtime_error(std::string("Could not initialize Python: ") +
                           (status.err_msg ? status.err_msg : "unknown error"));
}

}  // namespace

EmbeddedPythonInterpreter::EmbeddedPythonInterpreter(std::string pythonLibraryPath, std::string pluginFolder,
                                                     std::wstring pythonExecutable, std::string virtualEnvironment)
    : m_pythonLibraryPath(std::move(pythonLibraryPath)),
      m_pluginFolder(std::move(pluginFolder)),
      m_pythonExecutable(std::move(pythonExecutable)),
      m_virtualEnvironment(std::move(virtualEnvironment)) {}

EmbeddedPythonInterpreter::~EmbeddedPythonInterpreter() {
  if (!m_mainThread) return;
  PyEval_RestoreThread(m_mainThread);
  Py_CLEAR(m_namespace);
  ValdoranModule::setApplicationController(nullptr);
  Py_FinalizeEx();
  m_mainThread = nullptr;
}

std::string EmbeddedPythonInterpreter::version() const {
  return std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
}

std::wstring EmbeddedPythonInterpreter::programName() const {
  if (!m_pythonExecutable.empty()) return m_pythonExecutable;
  std::string name = "python" + version();
  std::filesystem::path executable = prefixOfLibrary(m_pythonLibraryPath) / "bin" / name;
  std::error_code ec;
  return std::filesystem::exists(executable, ec) ? executable.wstring() : std::wstring();
}

void EmbeddedPythonInterpreter::start() {
  if (m_mainThread) throw std::runtime_error("The Python interpreter is already running");
  if (Py_IsInitialized()) throw std::runtime_error("Python is already initialized in this process");
  ValdoranModule::registerBuiltin();

  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // The host keeps its own signal handling and command line.
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  std::wstring program = programName();
  if (!program.empty()) throwOnStatus(PyConfig_SetString(&config, &config.program_name, program.c_str()), config);
  {
    // Python's signal module is loaded here, once, where it cannot take
    // SIGINT over: loaded later, by whatever module the program's Python
    // code imports (numpy's testing does), it would keep SIGINT for good,
    // and a Ctrl-C would only be noted for Python code that may never run.
    SigintKeptFromPython const kept;
    throwOnStatus(Py_InitializeFromConfig(&config), config);
    PyConfig_Clear(&config);
    PythonSignalModule::load();
    prepareNamespace();
  }
  PythonSignalModule::record(SIGINT, InterruptHandlingGuard::current(SIGINT));
  PyErr_Clear();
  m_mainThreadId = PyThread_get_thread_ident();
  m_mainThread = PyEval_SaveThread();
}

void EmbeddedPythonInterpreter::prepareNamespace() {
  PyObject* main = PyImport_AddModule("__main__");
  m_namespace = main ? PyModule_GetDict(main) : nullptr;
  Py_XINCREF(m_namespace);
  PyRef module(PyImport_ImportModule("valdoran"));
  if (!m_namespace || !module) {
    std::string error = takePythonErrorText();
    Py_CLEAR(m_namespace);
    Py_FinalizeEx();
    throw std::runtime_error("Could not prepare the Python interpreter: " + error);
  }
  // Python modules shipped with the interpreter plugins come first, unless
  // the user asked to leave sys.path as Python set it.
  if (!sysPathIsLeftAlone() && !m_pluginFolder.empty()) {
    PyObject* path = PySys_GetObject("path");
    PyRef folder(PyUnicode_FromString(m_pluginFolder.c_str()));
    if (path && folder && PyList_Check(path)) PyList_Insert(path, 0, folder.get());
    PyErr_Clear();
  }
}

void EmbeddedPythonInterpreter::requireRunning() const {
  if (!m_mainThread) throw std::runtime_error("The Python interpreter is not running");
}

template <class Body>
void EmbeddedPythonInterpreter::runInScopes(bool script, Body&& body) {
  // Elsewhere Python can neither install nor run its handlers.
  bool const mainThread = PyThread_get_thread_ident() == m_mainThreadId;
  std::optional<ProgramSignalsScope> signals;
  std::optional<KeyboardInterruptScope> interrupts;
  if (mainThread && !script) signals.emplace();
  if (mainThread && (script || m_callsInterruptible.load()))
    interrupts.emplace(script ? KeyboardInterruptScope::RunFor::Script : KeyboardInterruptScope::RunFor::Program);
  // A Ctrl-C that the scope raised at its start stops the code before it runs.
  if (!PyErr_Occurred()) body();
}

void EmbeddedPythonInterpreter::run(std::string const& source, std::string const& fileName, bool script) {
  PyRef code(Py_CompileString(source.c_str(), fileName.c_str(), Py_file_input));
  if (!code) throwPythonError();
  runInScopes(script, [&] { PyRef const result(PyEval_EvalCode(code.get(), m_namespace, m_namespace)); });
  if (PyErr_Occurred()) throwPythonError();
}

void EmbeddedPythonInterpreter::executeFile(std::string path) {
  requireRunning();
  std::string error;
  auto source = Filesystem::File(path).readText(Filesystem::File::MaxReadSize, &error);
  if (!source) throw std::runtime_error("Could not read the Python file " + path + ": " + error);
  GilLock lock;
  PyRef file(PyUnicode_FromString(path.c_str()));
  if (!file || PyDict_SetItemString(m_namespace, "__file__", file.get()) != 0)
    throw std::runtime_error(takePythonErrorText());
  auto const forgetFile = [this] {
    if (PyDict_DelItemString(m_namespace, "__file__") != 0) PyErr_Clear();
  };
  try {
    run(*source, path, true);
  } catch (PythonExit const& exit) {
    // As python3 ends a file that calls sys.exit with a message.
    if (exit.message()) writeToStandardError(*exit.message() + "\n");
    forgetFile();
    throw;
  } catch (...) {
    forgetFile();
    throw;
  }
  forgetFile();
}

bool EmbeddedPythonInterpreter::execute(std::string code) {
  requireRunning();
  GilLock lock;
  run(code, "<string>");
  return true;
}

void EmbeddedPythonInterpreter::setCallsInterruptible(bool interruptible) { m_callsInterruptible = interruptible; }

std::vector<std::shared_ptr<Data>> EmbeddedPythonInterpreter::evaluate(
    std::string const& code, std::unordered_map<std::string, std::shared_ptr<Data>> const& variables) {
  requireRunning();
  GilLock lock;
  // The inputs live in a copy of the namespace, so that they are visible
  // everywhere in the expression but leave no names behind.
  PyRef scope(PyDict_Copy(m_namespace));
  if (!scope) throw std::runtime_error(takePythonErrorText());
  for (auto const& [name, data] : variables) {
    PyRef value(DataBinding::toPython(data));
    if (!value || PyDict_SetItemString(scope.get(), name.c_str(), value.get()) != 0)
      throw std::runtime_error(takePythonErrorText());
  }
  PyRef compiled(Py_CompileString(code.c_str(), "<expression>", Py_eval_input));
  if (!compiled) throwPythonError();
  std::vector<std::shared_ptr<Data>> out;
  std::exception_ptr notConverted;
  // The value is converted and dropped inside the scopes: dropping it may
  // run Python code too.
  runInScopes(false, [&] {
    PyRef const result(PyEval_EvalCode(compiled.get(), scope.get(), scope.get()));
    if (!result) return;
    try {
      DataBinding::fromPython(result.get(), out);
    } catch (...) {
      notConverted = std::current_exception();
    }
  });
  // An expression may be interrupted or call sys.exit as a script may; an
  // interruption goes before a value that could not be converted.
  if (PyErr_Occurred()) throwPythonError();
  if (notConverted) std::rethrow_exception(notConverted);
  return out;
}

void EmbeddedPythonInterpreter::setApplicationController(ApplicationController& controller) {
  ValdoranModule::setApplicationController(&controller);
}

}  // namespace Valdoran::PythonEmbedding
