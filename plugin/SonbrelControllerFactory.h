#pragma once

#include "host/algorithm/AlgorithmControllerFactory.h"

namespace Valdoran::US {

/// Gives the host a controller for each of the plugin's algorithms that has one.
class SonbrelControllerFactory : public AlgorithmControllerFactory {
 public:
  SonbrelControllerFactory();
  AlgorithmController* create(Algorithm* algorithm) const override;
};

}  // namespace Valdoran::US
