/*
 * Provides a menu entry whose `createCompatible` builds the host's stream executor for "Advanced
 * Scan-conversion" on one image stream. `compute` itself only logs an error and fails.
 */
#include "StreamScanConversionAlgorithm.h"

#include "host/core/Log.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"

namespace Valdoran::US {

bool StreamScanConversionAlgorithm::createCompatible(DataList const& data, Algorithm** a) {
  if (data.size() != 1) return false;
  auto* stream = dynamic_cast<ImageStream*>(data.get(0));
  if (!stream) return false;
  // With a null `a`, the call only answers whether the data fits, without creating an executor.
  if (!a) return true;
  auto executor = std::make_unique<StreamAlgorithmExecutor>(*stream, nullptr);
  executor->forceBlocking = false;
  executor->queueSize = 1;
  executor->setStreamAlgorithmName("Advanced Scan-conversion");
  *a = executor.release();
  return true;
}

void StreamScanConversionAlgorithm::compute() {
  VALDORAN_LOG(Log::Error, "StreamScanConversionAlgorithm",
               "No implementation. This algorithm is only intended to instantiate a pre-configured "
               "StreamAlgorithmExecutor with createCompatible.");
  setStatus(Error);
}

}  // namespace Valdoran::US
