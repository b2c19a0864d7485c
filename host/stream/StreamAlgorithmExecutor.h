#pragma once

#include "BackgroundThreadQueue.h"
#include "ImageStream.h"
#include "StreamAlgorithm.h"
#include "StreamInputLink.h"

#include "host/algorithm/Algorithm.h"
#include "host/core/Parameter.h"
#include "host/gl/SyncObject.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Valdoran {

class SequentialImageProcessor;
class SharedImageSet;

/// One frame queued by `StreamAlgorithmExecutor`: the stream item's images
/// (shared, not copied) and the fence after the work that produced them when
/// they are OpenGL textures.
struct StreamAlgorithmExecutorFrame {
  std::shared_ptr<SharedImageSet> images;
  std::optional<GL::SyncObject> syncObject;
};

/// The host's executor of a single-image algorithm on every frame of a live
/// stream. The algorithm is either given or created by its display name
/// through the factory registry, from the first image of the first frame.
/// Every image of every frame goes through it, and the results go out on the
/// executor's own output stream with the input item's timestamps.
///
/// Frames are processed at once on the thread that emits them
/// ("forceBlocking"), or by the executor's worker thread (with an OpenGL
/// context of its own) behind a queue that drops the oldest waiting frame.
/// A frame that cannot be processed (the algorithm cannot be made, or fails
/// on it) is logged and sets the status to `Error`; later frames go on.
///
/// The input stream is not owned and may go first: the executor and its
/// output stream forget it then; the output answers from that moment as a
/// stream without input, with one warning that the input is gone.
class StreamAlgorithmExecutor : public StreamAlgorithm, public BackgroundThreadConsumer<StreamAlgorithmExecutorFrame> {
 public:
  StreamAlgorithmExecutor(ImageStream& stream, std::unique_ptr<Algorithm> algorithm);
  ~StreamAlgorithmExecutor() override;

  /// When true, every frame is processed at once on the thread that emits it;
  /// when false, frames wait in a queue for the executor's own worker thread.
  Parameter<bool> forceBlocking{"forceBlocking", false, this};
  /// Maximum number of frames waiting in the queue (the oldest is dropped
  /// when a new one arrives on a full queue); at least 1.
  Parameter<int> queueSize{"queueSize", 1, this};

  /// The algorithm to create for the next frame when there is none yet.
  void setStreamAlgorithmName(std::string name);
  std::string streamAlgorithmName() const;

  /// The input stream; null once it is gone.
  ImageStream* inputStream() const { return m_input.input(); }
  /// The algorithm that runs on the frames; null until it was made.
  Algorithm* algorithm() const;

  /// The output stream; null after `resetStream`, or once it was destroyed.
  Stream* stream() override;
  OwningDataList takeOutput() override;
  void resetStream() override;

  /// Frames are processed as they arrive; `compute` checks that they can be:
  /// status `Success` with an algorithm or a name the registry knows, `Error`
  /// (with a log) otherwise.
  void compute() override;

  /// Blocks until no queued frame is left, or the worker has ended.
  void waitUntilCompleted();

  void process(TimestampedPayload<StreamAlgorithmExecutorFrame> frame) override;

 private:
  class OutputStream;

  void onStreamData(std::shared_ptr<StreamData const> const& data);
  void onOutputDestroyed();
  /// Makes the algorithm from the first image of `frames` when there is
  /// none; false when there is none to run. Called under `m_mutex`.
  bool ensureAlgorithm(SharedImageSet const& frames);
  std::unique_ptr<SharedImageSet> processFrames(SharedImageSet const& frames);

  StreamInputLink m_input;
  mutable std::mutex m_mutex;
  std::unique_ptr<Algorithm> m_algorithm;
  SequentialImageProcessor* m_processor = nullptr;
  std::shared_ptr<SharedImageSet> m_sample;
  std::string m_algorithmName;
  // Set after a failed creation, so that one log says why frames are
  // dropped; a new name clears it.
  bool m_creationFailed = false;
  std::atomic<OutputStream*> m_output{nullptr};
  std::atomic<bool> m_ownsOutput{true};
  std::unique_ptr<BackgroundThreadQueue<StreamAlgorithmExecutorFrame>> m_queue;
  std::shared_ptr<SignalConnection> m_outputDestroyedConnection;
  std::shared_ptr<SignalConnection> m_inputConnection;
  std::shared_ptr<SignalConnection> m_queueSizeConnection;
};

}  // namespace Valdoran
