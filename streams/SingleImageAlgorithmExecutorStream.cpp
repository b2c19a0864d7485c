/*
 * Implements the output stream of the single-image executor. It makes no items of its own: the
 * executor emits them on it from outside. Start, stop, pause and resume each go through the input
 * link to the matching asynchronous call on the input stream. The boolean given with each call is
 * the answer when there is no input: true for start and stop, false for pause and resume.
 */
#include "SingleImageAlgorithmExecutorStream.h"

namespace Valdoran::US {
namespace {

constexpr char const* kSingleImageAlgorithmExecutorStreamCategory = "SingleImageAlgorithmExecutorStream";

}  // namespace

// The link keeps the input stream and logs the message below, under this stream's category, once
// the input has been destroyed and a control finds nothing to forward to.
SingleImageAlgorithmExecutorStream::SingleImageAlgorithmExecutorStream(bool topDown, int kind,
                                                                       ImageStream* inputStream)
    : m_topDown(topDown),
      m_input(inputStream, kSingleImageAlgorithmExecutorStreamCategory,
              "The input stream is gone: starting, stopping, pausing or resuming this output stream reaches no "
              "source any more") {
  // Set at once so that the output looks like its input until the executor sets the kind of its
  // first result.
  setKind(kind);
}

SingleImageAlgorithmExecutorStream::~SingleImageAlgorithmExecutorStream() {
  // A close that fails or throws is not reported: the stream goes anyway.
  closeForDestruction();
}

bool SingleImageAlgorithmExecutorStream::supportsPausing() const { return m_input.supportsPausing(); }

bool SingleImageAlgorithmExecutorStream::startImpl() { return m_input.forward(&Stream::startAsync, true); }

bool SingleImageAlgorithmExecutorStream::stopImpl() { return m_input.forward(&Stream::stopAsync, true); }

bool SingleImageAlgorithmExecutorStream::pauseImpl() { return m_input.forward(&Stream::pauseAsync, false); }

bool SingleImageAlgorithmExecutorStream::resumeImpl() { return m_input.forward(&Stream::resumeAsync, false); }

// Asking not to be called again keeps the stream's worker idle: every item of this stream is
// emitted by the executor, never produced here.
Stream::WorkResult SingleImageAlgorithmExecutorStream::doWork() {
  WorkResult result;
  result.callAgain = false;
  return result;
}

}  // namespace Valdoran::US
