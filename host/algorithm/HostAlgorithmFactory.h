#pragma once

#include "AlgorithmFactory.h"

namespace Valdoran {

/// The host's own algorithms, under the factory name "Valdoran":
/// "AdvancedScanConversion" ("Ultrasound;Advanced Scan-conversion").
class HostAlgorithmFactory : public AlgorithmFactory {
 public:
  HostAlgorithmFactory();
};

}  // namespace Valdoran
