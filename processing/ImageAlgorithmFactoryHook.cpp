/*
 * Builds the host stream executor that `createImageAlgorithm` hands out for a matching image
 * stream; only the display name is passed, not an algorithm.
 */
#include "ImageAlgorithmFactoryHook.h"

#include "host/stream/StreamAlgorithmExecutor.h"

namespace Valdoran::US {

std::unique_ptr<Algorithm> makeStreamExecutor(ImageStream& stream, std::string const& displayName) {
  auto executor = std::make_unique<StreamAlgorithmExecutor>(stream, nullptr);
  executor->forceBlocking = false;
  executor->queueSize = 1;
  executor->setStreamAlgorithmName(displayName);
  return executor;
}

}  // namespace Valdoran::US
