#include "SingleImageAlgorithmExecutorStream.h"

#include "host/core/Log.h"

namespace Valdoran::US {
namespace {

constexpr char const* kSingleImageAlgorithmExecutorStreamCategory = "SingleImageAlgorithmExecutorStream";

/// The answer of the input stream's asynchronous operation: `get` rethrows an
/// exception stored in the future, and raises the standard "no state" error
/// for a future without shared state.
bool answerOf(std::future<bool> future) { return future.get(); }

}  // namespace

SingleImageAlgorithmExecutorStream::SingleImageAlgorithmExecutorStream(bool topDown, int kind,
                                                                       ImageStream* inputStream)
    : m_topDown(topDown), m_inputStream(inputStream) {
  setKind(kind);
  if (inputStream) m_inputDestroyedConnection = inputStream->signalDestroyed.connect([this] { forgetInput(); });
}

SingleImageAlgorithmExecutorStream::~SingleImageAlgorithmExecutorStream() {
  // A close that fails or throws is not reported: the stream goes anyway.
  closeForDestruction();
  // Waits for an input that is being destroyed on another thread to have
  // told this stream so.
  if (m_inputDestroyedConnection) m_inputDestroyedConnection->disconnect();
}

ImageStream* SingleImageAlgorithmExecutorStream::inputStream() const {
  std::lock_guard<std::mutex> lock(m_inputMutex);
  return m_inputStream;
}

void SingleImageAlgorithmExecutorStream::forgetInput() {
  std::lock_guard<std::mutex> lock(m_inputMutex);
  m_inputStream = nullptr;
  m_inputGone = true;
}

void SingleImageAlgorithmExecutorStream::warnInputGone() const {
  if (!m_inputGone || m_inputGoneWarned.exchange(true)) return;
  VALDORAN_LOG(Log::Warning, kSingleImageAlgorithmExecutorStreamCategory,
               "The input stream is gone: starting, stopping, pausing or resuming this output stream reaches no "
               "source any more");
}

std::optional<std::future<bool>> SingleImageAlgorithmExecutorStream::ask(std::future<bool> (Stream::*request)()) const {
  std::lock_guard<std::mutex> lock(m_inputMutex);
  if (m_inputStream) return (m_inputStream->*request)();
  warnInputGone();
  return std::nullopt;
}

bool SingleImageAlgorithmExecutorStream::supportsPausing() const {
  std::lock_guard<std::mutex> lock(m_inputMutex);
  if (m_inputStream) return m_inputStream->supportsPausing();
  warnInputGone();
  return false;
}

// The input's answer is waited for outside `m_inputMutex`: an input that is
// being destroyed meanwhile refuses the request, or answers it before it goes.
bool SingleImageAlgorithmExecutorStream::startImpl() {
  auto answer = ask(&Stream::startAsync);
  return !answer || answerOf(std::move(*answer));
}

bool SingleImageAlgorithmExecutorStream::stopImpl() {
  auto answer = ask(&Stream::stopAsync);
  return !answer || answerOf(std::move(*answer));
}

bool SingleImageAlgorithmExecutorStream::pauseImpl() {
  auto answer = ask(&Stream::pauseAsync);
  return answer && answerOf(std::move(*answer));
}

bool SingleImageAlgorithmExecutorStream::resumeImpl() {
  auto answer = ask(&Stream::resumeAsync);
  return answer && answerOf(std::move(*answer));
}

Stream::WorkResult SingleImageAlgorithmExecutorStream::doWork() {
  WorkResult result;
  result.callAgain = false;
  return result;
}

}  // namespace Valdoran::US
