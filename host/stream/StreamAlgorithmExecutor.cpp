/*
 * Runs an image algorithm on each frame of a live image stream and emits the results on an output
 * stream of its own. Image items are shallow-cloned into frames, with an OpenGL sync object when
 * they hold textures. They are then queued for a background worker or, with forceBlocking,
 * processed from the emitting thread. Processing, under m_mutex, creates the algorithm by name on
 * the first frame when no usable one was given, runs it image by image and emits the results. The
 * executor owns the output until takeOutput hands it over.
 */
#include "StreamAlgorithmExecutor.h"

#include "ImageStreamData.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/Log.h"
#include "host/gl/Commands.h"
#include "host/gl/ContextManager.h"
#include "host/image/SharedImageSet.h"

#include <chrono>
#include <thread>

namespace Valdoran {
namespace {

constexpr char const* kCategory = "StreamAlgorithmExecutor";

}  // namespace

/// The executor's output: it produces nothing itself (the executor emits the
/// results on it) and passes start, stop, pause and resume on to the input
/// stream, so that starting the end of a chain starts its source. Once the
/// input is gone it starts and stops alone, and neither pauses nor resumes.
class StreamAlgorithmExecutor::OutputStream : public ImageStream {
 public:
  explicit OutputStream(ImageStream& input)
      : m_input(&input, kCategory,
                "The input stream is gone: starting, stopping, pausing or resuming the executor's output reaches no "
                "source any more"),
        m_topDown(input.topDown()) {
    setKind(input.kind());
  }

  // Closes while m_input still exists: closing a running output runs stopImpl, which forwards
  // through it.
  ~OutputStream() override { closeForDestruction(); }

  bool supportsPausing() const override { return m_input.supportsPausing(); }
  bool topDown() const override { return m_topDown; }

 protected:
  bool startImpl() override { return m_input.forward(&Stream::startAsync, true); }
  bool stopImpl() override { return m_input.forward(&Stream::stopAsync, true); }
  bool pauseImpl() override { return m_input.forward(&Stream::pauseAsync, false); }
  bool resumeImpl() override { return m_input.forward(&Stream::resumeAsync, false); }

 private:
  StreamInputLink m_input;
  bool const m_topDown;
};

StreamAlgorithmExecutor::StreamAlgorithmExecutor(ImageStream& stream, std::unique_ptr<Algorithm> algorithm)
    : m_input(&stream, kCategory), m_algorithm(std::move(algorithm)) {
  queueSize.setAttribute("min", "1");
  if (m_algorithm) {
    // A supplied algorithm that is not a SequentialImageProcessor leaves m_processor null, so the
    // first frame discards it and creates one by m_algorithmName.
    m_processor = dynamic_cast<SequentialImageProcessor*>(m_algorithm.get());
    if (m_processor) m_processor->setSequentialMode(true);
    m_algorithmName = m_algorithm->factoryInfo().name;
  }
  auto* output = new OutputStream(stream);
  m_output = output;
  m_queue = std::make_unique<BackgroundThreadQueue<StreamAlgorithmExecutorFrame>>(this, queueSize);
  m_outputDestroyedConnection = output->signalDestroyed.connect([this] { onOutputDestroyed(); });
  m_queue->start(true);
  // Connected last: the input may emit at once on its own thread, and onStreamData needs the queue
  // and the output in place.
  m_inputConnection =
      stream.signalStreamData.connect([this](std::shared_ptr<StreamData const> const& data) { onStreamData(data); });
  m_queueSizeConnection = queueSize.signalValueChanged.connect([this](int size) { m_queue->setMaxQueueSize(size); });
}

// The input is detached first so no frame arrives any more, and the destroyed-signal connection is
// cut before the output is deleted so that deletion does not call back into this executor.
StreamAlgorithmExecutor::~StreamAlgorithmExecutor() {
  // Nothing here holds `m_mutex` while it waits for an emission or the worker.
  m_inputConnection->disconnect();
  m_queueSizeConnection->disconnect();
  m_outputDestroyedConnection->disconnect();
  m_queue->stop();
  // Emptying m_output before the delete makes a late process() drop its results instead of
  // emitting on a deleted stream.
  if (OutputStream* const output = m_ownsOutput ? m_output.exchange(nullptr) : nullptr) {
    output->closeAsync().wait();  // ends its worker before it is destroyed
    delete output;
  }
}

// Lets the next frame retry creation, but only while there is no processor: ensureAlgorithm
// returns early once m_processor is set.
void StreamAlgorithmExecutor::setStreamAlgorithmName(std::string name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_algorithmName = std::move(name);
  m_creationFailed = false;
}

std::string StreamAlgorithmExecutor::streamAlgorithmName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_algorithmName;
}

Algorithm* StreamAlgorithmExecutor::algorithm() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_algorithm.get();
}

Stream* StreamAlgorithmExecutor::stream() { return m_output.load(); }

OwningDataList StreamAlgorithmExecutor::takeOutput() {
  m_ownsOutput = false;
  return StreamAlgorithm::takeOutput();
}

// Only forgets the pointer: process() then drops its results and the destructor deletes nothing.
void StreamAlgorithmExecutor::resetStream() { m_output = nullptr; }

// Only checks that an algorithm exists or can be made; creating it waits for the first frame.
void StreamAlgorithmExecutor::compute() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_algorithm) {
    setStatus(Success);
  } else if (m_algorithmName.empty()) {
    VALDORAN_LOG(Log::Error, kCategory, "No algorithm to run on the frames of the stream");
    setStatus(Error);
  } else if (auto const* d = FactoryRegistry::get().algorithmDescriptor(m_algorithmName, true); !d || !d->create) {
    VALDORAN_LOG(Log::Error, kCategory, "Cannot find algorithm " << m_algorithmName);
    setStatus(Error);
  } else {
    setStatus(Success);
  }
}

void StreamAlgorithmExecutor::waitUntilCompleted() {
  // A worker that has ended (on an exception, or stopped with the output
  // stream) processes nothing more: waiting for it would never end.
  if (std::size_t const left = m_queue->waitUntilDrained())
    VALDORAN_LOG(Log::Warning, kCategory,
                 "The processing thread has ended; " << left << " queued frames will not be processed.");
}

// Runs on the input's emitting thread; items without a non-empty image set are ignored.
void StreamAlgorithmExecutor::onStreamData(std::shared_ptr<StreamData const> const& data) {
  auto const* item = dynamic_cast<ImageStreamData const*>(data.get());
  if (!item || !item->images() || item->images()->empty()) return;
  // A sync object needs a context current here; process() waits on it so the producer's OpenGL
  // work is done before the textures are read.
  bool const hasContext = GL::ContextManager::get().hasCurrent();
  auto frame = std::make_shared<StreamAlgorithmExecutorFrame>();
  if (item->containsGlImage()) {
    if (hasContext)
      frame->syncObject.emplace();
    else
      VALDORAN_LOG(Log::Warning, kCategory,
                   "The stream's OpenGL images come from a thread without OpenGL context: they cannot be "
                   "synchronised and may be incomplete");
  }
  frame->images = item->shallowCloneToSharedImageSet();
  TimestampedPayload<StreamAlgorithmExecutorFrame> payload{item->timestampDevice(), item->timestampArrival(),
                                                           std::move(frame)};
  // With forceBlocking the queue is bypassed and the frame is processed from this thread, through
  // the context manager when no context is current.
  if (!forceBlocking) {
    m_queue->enqueue(std::move(payload));
    return;
  }
  auto run = [&] { process(std::move(payload)); };
  if (hasContext)
    run();
  else
    GL::ContextManager::get().runWithOpenGL(run, false);
}

// Runs when the host destroys the output: the input is detached and the queue stopped, so the
// executor does no more work.
void StreamAlgorithmExecutor::onOutputDestroyed() {
  m_output = nullptr;
  m_inputConnection->disconnect();
  m_queue->stop();
}

// Called with m_mutex held; builds the algorithm once from the factory, given a sample that holds
// only the first image.
bool StreamAlgorithmExecutor::ensureAlgorithm(SharedImageSet const& frames) {
  if (m_processor) return true;
  if (m_creationFailed || m_algorithmName.empty()) return false;
  m_algorithm.reset();
  auto sample = frames.clone(SharedImageSet::ShallowImages);
  // A frame of 3 images gives a one-image sample; m_sample keeps it alive, since the algorithm
  // receives only a raw pointer to it.
  sample->removeRange(1, sample->size());
  m_sample = std::move(sample);
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor(m_algorithmName, true);
  if (descriptor && descriptor->create) m_algorithm = descriptor->create(DataList{m_sample.get()});
  if (!m_algorithm) {
    VALDORAN_LOG(Log::Error, kCategory, "Cannot create algorithm " << m_algorithmName << " for the frames of the stream");
  } else if (!(m_processor = dynamic_cast<SequentialImageProcessor*>(m_algorithm.get()))) {
    VALDORAN_LOG(Log::Error, kCategory, "Algorithm " << m_algorithmName << " cannot process frames one at a time");
    m_algorithm.reset();
  }
  // Failure is sticky: later frames do not retry until setStreamAlgorithmName clears
  // m_creationFailed.
  if (!m_processor) {
    m_sample.reset();
    m_creationFailed = true;
    setStatus(Error);
    return false;
  }
  m_processor->setSequentialMode(true);
  return true;
}

// The lock spans the whole frame, so setStreamAlgorithmName and algorithm() wait; one refused
// image drops the whole frame.
std::unique_ptr<SharedImageSet> StreamAlgorithmExecutor::processFrames(SharedImageSet const& frames) {
  auto results = std::make_unique<SharedImageSet>();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!ensureAlgorithm(frames)) return nullptr;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto [image, components] =
        m_processor->processImage(*frames.get(static_cast<int>(i)), frames.elementwiseComponents().components(i));
    // The algorithm has logged why it refused the frame.
    if (!image) {
      setStatus(Error);
      return nullptr;
    }
    results->add(std::move(image));
    results->elementwiseComponents().components(results->size() - 1) = std::move(components);
    results->setTimestamp(results->size() - 1, frames.timestamp(i));
  }
  results->setModality(frames.modality());
  return results;
}

void StreamAlgorithmExecutor::process(TimestampedPayload<StreamAlgorithmExecutorFrame> frame) {
  if (!frame.payload || !frame.payload->images) return;
  if (frame.payload->syncObject) frame.payload->syncObject->wait();
  std::unique_ptr<SharedImageSet> results;
  // A frame that fails is the executor's to report: the thread that runs it
  // (the worker, or the input stream's emitting thread) goes on with the next.
  try {
    results = processFrames(*frame.payload->images);
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, kCategory, "Processing a frame failed: " << e.what());
    setStatus(Error);
    return;
  }
  // Null after resetStream, onOutputDestroyed or the destructor; the results are then dropped.
  OutputStream* const output = m_output.load();
  if (!results || results->empty() || !output) return;
  // The output's kind follows each result: a volume set makes it KindVolume (6).
  output->setKind(ImageStream::streamKindOf(results->kind()));
  output->setModality(results->modality());
  auto item = std::make_shared<ImageStreamData>(output, std::move(results));
  item->setTimestampDevice(frame.timestampDevice);
  item->setTimestampArrival(frame.timestampArrival);
  output->signalStreamData.emitSignal(std::move(item));
}

}  // namespace Valdoran
