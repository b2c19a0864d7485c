#include "SonbrelAlgorithmFactory.h"

namespace Valdoran::US {

SonbrelAlgorithmFactory::SonbrelAlgorithmFactory() : AlgorithmFactory("Sonbrel") {
  // Algorithms are registered here, in menu order, as they are added.
}

}  // namespace Valdoran::US
