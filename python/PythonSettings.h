#pragma once

#include "host/core/Configurable.h"
#include "host/core/Parameter.h"

#include <string>
#include <vector>

namespace Valdoran {

/// The persistent settings of the Python integration, kept in the settings
/// store under "Valdoran::PythonSettings". Every object loads the stored
/// values when it is constructed and stores all of them when it is destroyed.
class PythonSettings : public Configurable {
 public:
  enum class ConsoleType : int { None = 0, Standard = 1, IPython = 2 };

  PythonSettings();
  ~PythonSettings() override;

  /// The parameters, then the label "Python" of the settings page on the
  /// properties themselves.
  void configuration(Properties* properties) const override;

  /// The known environments, decoded from `environments`.
  std::vector<std::string> environmentsList() const;
  /// Encodes the list into `environments`; emits only when the text changes.
  void setEnvironmentsList(std::vector<std::string> const& list);

  /// Lists the Python shared libraries that the dynamic loader can open,
  /// newest version first, and selects the first one when none is active.
  void autoDetectPythonEnvironments();

  Parameter<ConsoleType> consoleType;
  Parameter<std::string> consoleStartupCommands;
  /// Path of a Python file run once the application is up.
  Parameter<std::string> startupScript;
  Parameter<bool> dontModifySysPath;
  /// Path of the selected Python executable or shared library.
  Parameter<std::string> activeEnvironment;
  /// The known environments in the properties' text form of a list.
  Parameter<std::string> environments;
  Parameter<bool> lastInitializationCrashed;
};

}  // namespace Valdoran
