/*
 * Fills the host's algorithm factory named "Sonbrel" with the plugin's ten algorithm classes. Each
 * registerAlgorithm call pairs a class with the identifier stored for it and a menu path whose
 * levels are separated by semicolons. Two classes also get Descriptor::Advanced. The simulated
 * channel data source is registered through the host's CreateStreamIoAlgorithm template with both
 * boolean flags true.
 */
#include "SonbrelAlgorithmFactory.h"

#include "beamforming/BeamformingAlgorithm.h"
#include "beamforming/ChannelDataRemappingAlgorithm.h"
#include "beamforming/ScanConversionUltrafastImaging.h"
#include "beamforming/StreamScanConversionAlgorithm.h"
#include "processing/ChannelDataFilterAlgorithm.h"
#include "processing/EnvelopeDetectionAlgorithm.h"
#include "processing/IqDemodulationAlgorithm.h"
#include "processing/LogCompressionAlgorithm.h"
#include "streams/SimulatedChannelDataStream.h"
#include "streams/SingleImageStreamAlgorithmExecutor.h"

#include "host/stream/CreateStreamIoAlgorithm.h"

namespace Valdoran::US {

SonbrelAlgorithmFactory::SonbrelAlgorithmFactory() : AlgorithmFactory("Sonbrel") {
  // Algorithms are registered in menu order.
  registerAlgorithm<CreateStreamIoAlgorithm<SimulatedChannelDataStream, true, true>>(
      "CreateStreamIoSimulatedChannelData", "IO;Streaming;Simulated Ultrasound Channel Data");
  // The first string is the identifier the factory keeps for the class; the second is its menu
  // path.
  registerAlgorithm<ChannelDataFilterAlgorithm>("ChannelDataFilter", "Ultrasound;Filter Channel Data");
  registerAlgorithm<ChannelDataRemappingAlgorithm>("ChannelDataRemapping", "Ultrasound;Remap Channel Data");
  registerAlgorithm<EnvelopeDetectionAlgorithm>("EnvelopeDetection", "Ultrasound;Envelope Detection");
  registerAlgorithm<LogCompressionAlgorithm>("LogCompression", "Ultrasound;Log Compression");
  registerAlgorithm<IqDemodulationAlgorithm>("IqDemodulation", "Ultrasound;IQ Demodulation");
  registerAlgorithm<BeamformingAlgorithm>("Beamforming", "Ultrasound;Beamforming");
  // The two scan-conversion entries pass Descriptor::Advanced; every other call uses
  // registerAlgorithm's default for that argument.
  registerAlgorithm<ScanConversionUltrafastImaging>("ScanConversionUltrafastImaging",
                                                    "Ultrasound;Advanced;Scan-conversion for Ultrafast Imaging",
                                                    Descriptor::Advanced);
  registerAlgorithm<StreamScanConversionAlgorithm>("StreamScanConversion",
                                                   "Ultrasound;Advanced;Advanced Scan-conversion",
                                                   Descriptor::Advanced);
  // Passes no Advanced flag, although its menu path lies under Advanced.
  registerAlgorithm<SingleImageStreamAlgorithmExecutor>("SingleImageStreamAlgorithmExecutor",
                                                        "Ultrasound;Advanced;Execute Stream Algorithm");
}

}  // namespace Valdoran::US
