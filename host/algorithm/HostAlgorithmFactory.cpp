/*
 * Registers the host's one built-in algorithm; with the factory name prefixed, its identifier
 * becomes "Valdoran.AdvancedScanConversion".
 */
#include "HostAlgorithmFactory.h"

#include "host/us/AdvancedScanConversion.h"

namespace Valdoran {

HostAlgorithmFactory::HostAlgorithmFactory() : AlgorithmFactory("Valdoran") {
  registerAlgorithm<US::AdvancedScanConversion>("AdvancedScanConversion", "Ultrasound;Advanced Scan-conversion");
}

}  // namespace Valdoran
