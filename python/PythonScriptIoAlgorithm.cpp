/*
 * Registers the Python script IO algorithm with the host and runs a loaded .py file in the
 * interpreter of the running Python plugin. The factory registers the algorithm under "PYTHON",
 * the controller factory pairs it with an IO controller, and `compute` executes the file at the
 * algorithm's location, turning a caught `PythonExit` into an exit status and an interrupted flag.
 * Around the run it compares the process's numeric locale before and after, since the script
 * changes that same C locale.
 */
#include "PythonScriptIoAlgorithm.h"

#include "PythonExit.h"
#include "PythonPlugin.h"

#include "host/algorithm/IoController.h"
#include "host/core/Log.h"

#include <clocale>

namespace Valdoran {
namespace {

class PythonScriptIoAlgorithmFactory : public AlgorithmFactory {
 public:
  PythonScriptIoAlgorithmFactory() : AlgorithmFactory("PYTHON") {
    registerAlgorithm<PythonScriptIoAlgorithm>("PythonScriptIo", "IO;Python Script");
  }
};

class PythonScriptIoAlgorithmControllerFactory : public AlgorithmControllerFactory {
 public:
  PythonScriptIoAlgorithmControllerFactory() : AlgorithmControllerFactory("PYTHON") {}

  // The dynamic_cast makes this factory answer only for the Python script algorithm and return
  // null for any other algorithm; the new controller is not kept here.
  AlgorithmController* create(Algorithm* algorithm) const override {
    if (!dynamic_cast<PythonScriptIoAlgorithm*>(algorithm)) return nullptr;
    return new IoController(algorithm, false, true);
  }
};

// Passing null to setlocale only queries the current LC_NUMERIC name without changing it; an empty
// string stands for a name the C library did not report.
std::string numericLocale() {
  char const* name = std::setlocale(LC_NUMERIC, nullptr);
  return name ? name : "";
}

}  // namespace

PythonScriptIoAlgorithm::PythonScriptIoAlgorithm() : IoAlgorithm(Load, File) {}

PythonScriptIoAlgorithm::~PythonScriptIoAlgorithm() = default;

// Accepts only an empty data list, because the file itself is the input; with a null `out` it only
// answers whether it could be created.
bool PythonScriptIoAlgorithm::createCompatible(DataList const& data, Algorithm** out) {
  if (!data.empty()) return false;
  if (out) *out = new PythonScriptIoAlgorithm();
  return true;
}

std::vector<std::string> PythonScriptIoAlgorithm::supportedFileExtensions() const { return {"py"}; }

// Status starts as Error, so every path that does not reach Success keeps it: no running
// interpreter, a non-zero exit, an exception. Exit state is reset first so values from the
// previous run never survive.
void PythonScriptIoAlgorithm::compute() {
  std::string const before = numericLocale();
  setStatus(Error);
  m_exitStatus.reset();
  m_interrupted = false;
  if (ioMode() == Load) {
    try {
      if (auto* interpreter = PythonPlugin::runningInterpreter()) {
        interpreter->executeFile(location());
        setStatus(Success);
      }
    } catch (PythonExit const& exit) {
      // For example `sys.exit(3)` gives status 3 and stays Error; `sys.exit(0)` gives 0 and
      // Success; a KeyboardInterrupt gives 130, stays Error and is logged.
      m_exitStatus = exit.status();
      if (exit.status() == 0) setStatus(Success);
      m_interrupted = exit.cause() == PythonExit::Interrupt;
      if (m_interrupted) VALDORAN_LOG(Log::Error, "Python", exit.what());
    } catch (std::exception const& e) {
      VALDORAN_LOG(Log::Error, "Python", e.what());
    } catch (...) {
    }
  }
  // The check runs after every outcome, failures included, because a script may change the locale
  // before it fails.
  std::string const after = numericLocale();
  if (after != before)
    VALDORAN_LOG(Log::Warning, "",
                 "The Python script has changed the locale 'LC_NUMERIC' from '"
                     << before << "' to '" << after << "'\n"
                     << "You may want to 'import locale' and execute 'locale.setlocale(locale.LC_NUMERIC, 'C')' in "
                        "your python script\n"
                     << "A changed locale might ruin algorithm parameters.");
}

std::unique_ptr<AlgorithmFactory> makePythonScriptIoAlgorithmFactory() {
  return std::make_unique<PythonScriptIoAlgorithmFactory>();
}

std::unique_ptr<AlgorithmControllerFactory> makePythonScriptIoAlgorithmControllerFactory() {
  return std::make_unique<PythonScriptIoAlgorithmControllerFactory>();
}

}  // namespace Valdoran
