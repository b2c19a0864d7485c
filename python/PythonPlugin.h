#pragma once

#include "host/plugin/ValdoranLibPlugin.h"

#include <string>

namespace Valdoran {

/// The Python integration plugin: brings a Python runtime into the host.
class PythonPlugin : public ValdoranLibPlugin {
 public:
  PythonPlugin();
  ~PythonPlugin() override;

  static char const* id();

  std::string description() const override;
  int init() override;
};

}  // namespace Valdoran
