#pragma once

#include "host/algorithm/AlgorithmControllerFactory.h"
#include "host/algorithm/AlgorithmFactory.h"
#include "host/algorithm/IoAlgorithm.h"

#include <memory>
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

  /// Status 0 after the file ran, 1 when no interpreter runs or the file
  /// failed. Warns when the file changed the numeric locale.
  void compute() override;
  std::vector<std::string> supportedFileExtensions() const override;
};

/// The factories through which the Python plugin registers the algorithm,
/// both named "PYTHON": the algorithm as "PYTHON.PythonScriptIo" with the
/// menu path "IO;Python Script", and an IO controller for it.
std::unique_ptr<AlgorithmFactory> makePythonScriptIoAlgorithmFactory();
std::unique_ptr<AlgorithmControllerFactory> makePythonScriptIoAlgorithmControllerFactory();

}  // namespace Valdoran
