#pragma once

#include "host/algorithm/AlgorithmFactory.h"

namespace Valdoran::US {

/// Registers the plugin's algorithms under the factory name "Sonbrel".
class SonbrelAlgorithmFactory : public AlgorithmFactory {
 public:
  SonbrelAlgorithmFactory();
};

}  // namespace Valdoran::US
