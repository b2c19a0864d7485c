#include "SonbrelControllerFactory.h"

namespace Valdoran::US {

SonbrelControllerFactory::SonbrelControllerFactory() : AlgorithmControllerFactory("Sonbrel") {}

AlgorithmController* SonbrelControllerFactory::create(Algorithm* algorithm) const {
  if (!algorithm) return nullptr;
  return nullptr;
}

}  // namespace Valdoran::US
