#pragma once

#include "Signal.h"

#include <vector>

namespace Valdoran {

class Properties;
class ParameterBase;

/// Anything that reads and writes its state from a properties tree.
/// Registered parameters are read by `configure` and written by
/// `configuration` without further code in the derived class.
class Configurable {
 public:
  Configurable() = default;
  // Parameters register with the object that owns them; a copy starts with
  // none, and the copy's own members register themselves.
  Configurable(Configurable const&) {}
  Configurable& operator=(Configurable const&) { return *this; }
  virtual ~Configurable();

  /// Reads every registered parameter that `properties` holds. Null does nothing.
  virtual void configure(Properties const* properties);
  /// Writes every registered parameter into `properties`. Null does nothing.
  virtual void configuration(Properties* properties) const;
  /// Resets every registered parameter to its default.
  virtual void configureDefaults();

  void registerParameter(ParameterBase* parameter);
  void unregisterParameter(ParameterBase* parameter);
  std::vector<ParameterBase*> const& parameters() const { return m_parameters; }
  ParameterBase* parameter(char const* name) const;

  /// Fires after any registered parameter took a new value, on the thread
  /// that set it (panels that show the parameters follow changes made
  /// elsewhere through it).
  Signal<> signalParametersChanged;

 private:
  std::vector<ParameterBase*> m_parameters;
};

}  // namespace Valdoran
