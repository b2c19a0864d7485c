#include "SonbrelAlgorithmFactory.h"

#include "beamforming/StreamScanConversionAlgorithm.h"

namespace Valdoran::US {

SonbrelAlgorithmFactory::SonbrelAlgorithmFactory() : AlgorithmFactory("Sonbrel") {
  // Algorithms are registered in menu order.
  registerAlgorithm<StreamScanConversionAlgorithm>("StreamScanConversion",
                                                   "Ultrasound;Advanced;Advanced Scan-conversion",
                                                   Descriptor::Advanced);
}

}  // namespace Valdoran::US
