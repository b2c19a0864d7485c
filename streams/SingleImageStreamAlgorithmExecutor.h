#pragma once

#include "SingleImageAlgorithmExecutorStream.h"

#include "host/algorithm/DataList.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/gl/SyncObject.h"
#include "host/stream/BackgroundThreadQueue.h"
#include "host/stream/StreamAlgorithm.h"
#include "host/stream/StreamInputLink.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Valdoran {
class SequentialImageProcessor;
class SharedImageSet;
class StreamData;
}  // namespace Valdoran

namespace Valdoran::US {

/// One accepted frame on its way to the executor's processing.
struct SingleImageStreamAlgorithmExecutorPayload {
  /// Shallow clone of the incoming item: the images are shared, not copied.
  std::shared_ptr<SharedImageSet> images;
  /// Fence placed on the emitting thread when the item holds OpenGL images
  /// and that thread has a context.
  std::optional<GL::SyncObject> syncObject;
};

/// Runs an algorithm that processes one image at a time on every frame of a
/// live image stream, and publishes each result, stamped with the input's
/// timestamps, on its output stream `SingleImageAlgorithmExecutorStream`.
///
/// The inner algorithm is chosen by its display name and created through the
/// host's factory registry from a one-image sample (the image at
/// "imageIndex") of the first frame that arrives. Frames are processed at
/// once on the thread that emits them ("forceBlocking"), or on one worker
/// thread of the executor's own, with its own OpenGL context, behind a
/// bounded queue that drops the oldest waiting frames.
///
/// Threads: the GUI thread constructs, configures, names, computes, takes the
/// output and destroys; the input stream's emitting thread receives frames
/// (and processes them in blocking mode); the worker processes queued frames.
/// `m_mutex` guards the name, the pending configuration, the inner algorithm
/// and its sample (and the connection to the input's data); it is held
/// around the call of the algorithm, never while the worker is joined or a
/// connection to the input stream is cut.
///
/// The input stream is not owned and may go first: the executor forgets it
/// then (through the input's `signalDestroyed`); no frame arrives any more,
/// and a new name, which would connect to the input again, only says once
/// that the input stream is gone.
class SingleImageStreamAlgorithmExecutor : public StreamAlgorithm,
                                           public BackgroundThreadConsumer<SingleImageStreamAlgorithmExecutorPayload> {
 public:
  using Payload = SingleImageStreamAlgorithmExecutorPayload;

  /// True for exactly one data item that is an image stream of any kind but
  /// 15; with `out`, a new executor over that stream without inner algorithm.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// `algorithm` may be empty; one that is not a sequential image processor
  /// is replaced by a created one on the first frame.
  SingleImageStreamAlgorithmExecutor(ImageStream& inputStream, std::unique_ptr<Algorithm> algorithm);
  ~SingleImageStreamAlgorithmExecutor() override;

  /// Process each frame on the emitting thread instead of queueing it.
  Parameter<bool> forceBlocking{"forceBlocking", false, this};
  /// Make the incoming images available on the GPU before processing.
  Parameter<bool> processOnGpu{"processOnGpu", false, this};
  /// Queue capacity; the queue uses max(1, value).
  Parameter<int> queueSize{"queueSize", 5, this};
  /// Which image of each incoming image set is processed.
  Parameter<int> imageIndex{"imageIndex", 0, this};

  /// Reads the parameters, "algorithmName" and the inner algorithm's
  /// configuration "algorithmConfig" (applied now when the named algorithm
  /// exists, else kept until it is created).
  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

  /// Sets the name of the algorithm to create next (an existing one stays in
  /// place), discards a pending configuration, and connects to the input
  /// stream again if a failed creation had cut it (once the input is gone,
  /// warns, the first time, that no frame will come).
  void setStreamAlgorithmName(std::string const& name);
  std::string streamAlgorithmName() const;

  /// The input stream; null once it is gone.
  ImageStream* inputStream() const { return m_input.input(); }
  /// The inner algorithm; null while there is none.
  Algorithm* algorithm() const;

  /// The output stream; null after `resetStream` or once it was destroyed.
  SingleImageAlgorithmExecutorStream* stream() override { return m_outputStream.load(); }
  /// Hands the output stream over: the executor no longer deletes it.
  OwningDataList takeOutput() override;
  /// Forgets the output stream; later results are not emitted.
  void resetStream() override { m_outputStream.store(nullptr); }

  /// Status 0 when an inner algorithm exists or a name is set; otherwise an
  /// error log and status 2. Starts nothing: frames are processed as they
  /// arrive.
  void compute() override;

  /// Blocks until the queue holds no task, or until the worker has ended (on
  /// an exception, or stopped), after a warning: its tasks would never go.
  void waitUntilCompleted();

  /// Handler of the input stream's data signal (on the emitting thread).
  void onStreamData(std::shared_ptr<StreamData const> const& data);
  /// Processes one frame (on the worker, or the emitting thread in blocking
  /// mode) and emits the result on the output stream.
  void process(TimestampedPayload<Payload> payload) override;
  /// Creates the inner algorithm by name from a one-image sample of `images`.
  void instantiateAlgorithm(std::shared_ptr<SharedImageSet const> const& images);

 private:
  void onOutputDestroyed();
  bool hasSequentialProcessor() const;

  std::mutex mutable m_mutex;
  std::unique_ptr<BackgroundThreadQueue<Payload>> m_queue;
  std::shared_ptr<SignalConnection> m_outputDestroyedConnection;
  StreamInputLink m_input;
  std::shared_ptr<SharedImageSet> m_sample;
  std::shared_ptr<SignalConnection> m_inputConnection;
  std::unique_ptr<Algorithm> m_algorithm;
  SequentialImageProcessor* m_sequentialProcessor = nullptr;
  // Read by the worker while the GUI thread may reset it.
  std::atomic<SingleImageAlgorithmExecutorStream*> m_outputStream{nullptr};
  std::atomic<bool> m_ownsOutputStream{true};
  std::string m_algorithmName;
  std::unique_ptr<Properties> m_pendingAlgorithmConfig;
  // Cut in the destructor, before the queue it reaches goes.
  std::shared_ptr<SignalConnection> m_queueSizeConnection;
};

}  // namespace Valdoran::US
