/*
 * Hands the host a new controller for each algorithm it passes in. The stream executor and the
 * simulated stream get their own controller classes. Six image algorithms share the host's default
 * controller, set to configure on every change. Anything else, including null, yields nullptr.
 */
#include "SonbrelControllerFactory.h"

#include "beamforming/BeamformingAlgorithm.h"
#include "beamforming/ChannelDataRemappingAlgorithm.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "processing/ChannelDataFilterAlgorithm.h"
#include "processing/EnvelopeDetectionAlgorithm.h"
#include "processing/IqDemodulationAlgorithm.h"
#include "processing/LogCompressionAlgorithm.h"
#include "streams/SimulatedChannelDataStream.h"
#include "streams/SingleImageStreamAlgorithmExecutor.h"
#include "widgets/SimulatedChannelDataStreamController.h"
#include "widgets/SingleImageStreamAlgorithmExecutorController.h"

namespace Valdoran::US {
namespace {

/// True when `algorithm` is one of the image algorithms edited through the
/// host's default controller.
bool hasDefaultController(Algorithm* algorithm) {
  // The tests use dynamic_cast, so subclasses of these six classes also qualify.
  return dynamic_cast<BeamformingAlgorithm*>(algorithm) || dynamic_cast<ChannelDataFilterAlgorithm*>(algorithm) ||
         dynamic_cast<ChannelDataRemappingAlgorithm*>(algorithm) ||
         dynamic_cast<EnvelopeDetectionAlgorithm*>(algorithm) || dynamic_cast<LogCompressionAlgorithm*>(algorithm) ||
         dynamic_cast<IqDemodulationAlgorithm*>(algorithm);
}

}  // namespace

SonbrelControllerFactory::SonbrelControllerFactory() : AlgorithmControllerFactory("Sonbrel") {}

AlgorithmController* SonbrelControllerFactory::create(Algorithm* algorithm) const {
  if (!algorithm) return nullptr;
  // The specific controllers are tried before the default list.
  if (auto* executor = dynamic_cast<SingleImageStreamAlgorithmExecutor*>(algorithm))
    return new SingleImageStreamAlgorithmExecutorController(executor);
  // The simulated stream is recognized through the IoAlgorithm type declared by its controller.
  if (auto* simulation = dynamic_cast<SimulatedChannelDataStreamController::IoAlgorithm*>(algorithm))
    return new SimulatedChannelDataStreamController(simulation);
  if (hasDefaultController(algorithm)) {
    auto* controller = new DefaultAlgorithmController(algorithm, "", false, false);
    // With this set, the algorithm is reconfigured on each edit made in the default controller.
    controller->setConfigureOnChanged(true);
    return controller;
  }
  // Registered algorithms with no controller end here, such as ScanConversionUltrafastImaging and
  // StreamScanConversion.
  return nullptr;
}

}  // namespace Valdoran::US
