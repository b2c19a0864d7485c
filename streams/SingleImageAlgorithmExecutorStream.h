#pragma once

#include "host/stream/ImageStream.h"
#include "host/stream/StreamInputLink.h"

namespace Valdoran::US {

/// The stream on which a `SingleImageStreamAlgorithmExecutor` publishes its
/// results. It produces nothing itself: the executor emits every output item
/// on it. The controls it receives (start, stop, pause, resume) go on to the
/// executor's input stream, so that starting the end of a processing chain
/// starts its source; through `signalDestroyed` it tells the executor that it
/// is being destroyed.
///
/// The input stream is not owned and may go first: the stream forgets it
/// then (through the input's `signalDestroyed`) and answers from that moment
/// as a stream without input, with one warning that the input is gone.
class SingleImageAlgorithmExecutorStream : public ImageStream {
 public:
  /// `kind` is the stream kind until the executor sets the kind of its
  /// output; `inputStream` may be null.
  SingleImageAlgorithmExecutorStream(bool topDown, int kind, ImageStream* inputStream);
  /// Closes the stream (waiting for the close), then emits `signalDestroyed`.
  ~SingleImageAlgorithmExecutorStream() override;

  /// The input stream's answer; false without input stream.
  bool supportsPausing() const override;
  /// The value given at construction.
  bool topDown() const override { return m_topDown; }
  int size() const override { return 1; }

  /// The input stream (not owned); null when there is none or it is gone.
  ImageStream* inputStream() const { return m_input.input(); }

 protected:
  bool openImpl() override { return true; }
  bool closeImpl() override { return true; }
  /// Start the input stream and answer what it answers (true without input);
  /// an exception of the input stream's start passes on unchanged.
  bool startImpl() override;
  /// As `startImpl`, with the input stream's stop.
  bool stopImpl() override;
  /// As `startImpl`, with the input stream's pause; false without input.
  bool pauseImpl() override;
  /// As `startImpl`, with the input stream's resume; false without input.
  bool resumeImpl() override;
  /// Produces nothing and asks not to be called again.
  WorkResult doWork() override;

 private:
  bool m_topDown;
  StreamInputLink m_input;
};

}  // namespace Valdoran::US
