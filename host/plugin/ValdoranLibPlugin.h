#pragma once

#include "PluginBase.h"

#include <memory>

namespace Valdoran {

class AlgorithmFactory;
class AlgorithmControllerFactory;
class DataAnnotationFactory;

/// A plugin that contributes algorithms, controllers and annotations.
class ValdoranLibPlugin : public PluginBase {
 public:
  void setApplicationController(ApplicationController&) override {}

 protected:
  /// Hands the factories to the host's registry, which owns them from now on.
  void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
                         std::unique_ptr<AlgorithmControllerFactory> controllers,
                         std::unique_ptr<DataAnnotationFactory> annotations);
};

}  // namespace Valdoran
