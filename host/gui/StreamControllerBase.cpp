#include "StreamControllerBase.h"

#include "host/algorithm/Algorithm.h"
#include "host/stream/StreamAlgorithmBase.h"

namespace Valdoran {

void StreamControllerBase::init() {
  auto* streamAlgorithm = dynamic_cast<StreamAlgorithmBase*>(algorithm());
  m_stream = streamAlgorithm ? streamAlgorithm->stream() : nullptr;
  // The future answers whether it started; nobody here waits for it.
  if (m_startStream && m_stream && !m_stream->isRunning()) (void)m_stream->startAsync();
}

}  // namespace Valdoran
