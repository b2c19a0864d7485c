#pragma once

#include "host/algorithm/AlgorithmControllerFactory.h"
#include "host/algorithm/AlgorithmFactory.h"
#include "host/algorithm/IoAlgorithm.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran {

/// Opens a Python file like a data file: running it executes the file (the
/// algorithm's location) in the interpreter of the Python plugin. It
/// produces no data.
class PythonScriptIoAlgorithm : public IoAlgorithm {
 public:
  PythonScriptIoAlgorithm();
  ~PythonScriptIoAlgorithm() override;

  /// Offered only for an empty selection: the algorithm loads files.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// Status 0 after the file ran (a `sys.exit` with status 0 included), 1
  /// when no interpreter runs or the file failed or ended itself otherwise.
  /// Warns when the file changed the numeric locale.
  void compute() override;
  std::vector<std::string> supportedFileExtensions() const override;

  /// The exit status that the last run of the file chose, as the python3
  /// command would end with it: set when it called `sys.exit` (nothing is
  /// logged; the interpreter has written a message that is no number to
  /// sys.stderr) or was interrupted (130, its traceback logged as an error);
  /// empty when it ran to its end, failed or did not run.
  std::optional<int> exitStatus() const { return m_exitStatus; }
  /// Whether the last run ended by a KeyboardInterrupt that the file did not
  /// handle (a Ctrl-C included): python3 ends then by SIGINT itself, once
  /// it has finished.
  bool interrupted() const { return m_interrupted; }

 private:
  std::optional<int> m_exitStatus;
  bool m_interrupted = false;
};

/// The factories through which the Python plugin registers the algorithm,
/// both named "PYTHON": the algorithm as "PYTHON.PythonScriptIo" with the
/// menu path "IO;Python Script", and an IO controller for it.
std::unique_ptr<AlgorithmFactory> makePythonScriptIoAlgorithmFactory();
std::unique_ptr<AlgorithmControllerFactory> makePythonScriptIoAlgorithmControllerFactory();

}  // namespace Valdoran
