#include "SingleImageAlgorithmExecutorStream.h"

#include <future>

namespace Valdoran::US {
namespace {

/// The answer of the input stream's asynchronous operation: `get` rethrows an
/// exception stored in the future, and raises the standard "no state" error
/// for a future without shared state.
bool answerOf(std::future<bool> future) { return future.get(); }

}  // namespace

SingleImageAlgorithmExecutorStream::SingleImageAlgorithmExecutorStream(bool topDown, int kind,
                                                                       ImageStream* inputStream)
    : m_topDown(topDown), m_inputStream(inputStream) {
  setKind(kind);
}

SingleImageAlgorithmExecutorStream::~SingleImageAlgorithmExecutorStream() {
  // A close that fails or throws is not reported: the stream goes anyway.
  closeAsync().wait();
  signalDestroyed.emitSignal();
}

bool SingleImageAlgorithmExecutorStream::supportsPausing() const {
  return m_inputStream && m_inputStream->supportsPausing();
}

bool SingleImageAlgorithmExecutorStream::startImpl() {
  return !m_inputStream || answerOf(m_inputStream->startAsync());
}

bool SingleImageAlgorithmExecutorStream::stopImpl() { return !m_inputStream || answerOf(m_inputStream->stopAsync()); }

bool SingleImageAlgorithmExecutorStream::pauseImpl() {
  return m_inputStream && answerOf(m_inputStream->pauseAsync());
}

bool SingleImageAlgorithmExecutorStream::resumeImpl() {
  return m_inputStream && answerOf(m_inputStream->resumeAsync());
}

Stream::WorkResult SingleImageAlgorithmExecutorStream::doWork() {
  WorkResult result;
  result.callAgain = false;
  return result;
}

}  // namespace Valdoran::US
