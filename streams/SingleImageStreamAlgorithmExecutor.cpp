/*
 * Runs a one-image-at-a-time algorithm over a live image stream. The constructor creates the
 * output stream and a bounded background queue, and connects to the input's data, the queue-size
 * parameter and the output's destruction. Each incoming item is shallow-cloned into a payload,
 * fenced when it holds OpenGL images, and then either queued for the worker or processed at once
 * in blocking mode. `process` creates the inner algorithm by name on the first frame, runs it on
 * the image at "imageIndex" under `m_mutex`, and emits the result with the input's timestamps
 * while the output stream still exists. A failed creation cuts the input connection;
 * `setStreamAlgorithmName` restores it.
 */
#include "SingleImageStreamAlgorithmExecutor.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/Log.h"
#include "host/gl/Commands.h"
#include "host/gl/ContextManager.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/ImageStreamData.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace Valdoran::US {
namespace {

constexpr char const* kSingleImageStreamAlgorithmExecutorCategory = "SingleImageStreamAlgorithmExecutor";

}  // namespace

// Accepts exactly one data item, and only an image stream whose kind is not `KindOther`. The new
// executor has no inner algorithm, so a name must be set before frames can be processed. The
// caller owns `*out`.
bool SingleImageStreamAlgorithmExecutor::createCompatible(DataList const& data, Algorithm** out) {
  if (data.size() != 1) return false;
  auto* stream = dynamic_cast<ImageStream*>(data.get(0));
  if (!stream || stream->kind() == ImageStream::KindOther) return false;
  if (out) *out = new SingleImageStreamAlgorithmExecutor(*stream, nullptr);
  return true;
}

SingleImageStreamAlgorithmExecutor::SingleImageStreamAlgorithmExecutor(ImageStream& inputStream,
                                                                       std::unique_ptr<Algorithm> algorithm)
    : m_input(&inputStream, kSingleImageStreamAlgorithmExecutorCategory), m_algorithm(std::move(algorithm)) {
  // The output copies the input's orientation and kind, and gets the input so that starting or
  // stopping the end of the chain reaches it. The executor owns it until `takeOutput`.
  auto* output = new SingleImageAlgorithmExecutorStream(inputStream.topDown(), inputStream.kind(), &inputStream);
  m_outputStream.store(output);
  // A given algorithm that is a sequential processor is used as it is and never re-created. Its
  // name is recorded, so a later `configure` with the same name configures it instead of queueing
  // a configuration.
  if (m_algorithm) {
    m_sequentialProcessor = dynamic_cast<SequentialImageProcessor*>(m_algorithm.get());
    if (m_sequentialProcessor) m_sequentialProcessor->setSequentialMode(true);
    m_algorithmName = m_algorithm->factoryInfo().name;
  }
  // A "queueSize" of 0 or less still gives a queue of one slot.
  m_queue = std::make_unique<BackgroundThreadQueue<Payload>>(this, std::max(1, queueSize.value()));
  // Connected before the worker starts and before frames can arrive, so a destroyed output always
  // stops the queue.
  m_outputDestroyedConnection = output->signalDestroyed.connect([this] { onOutputDestroyed(); });
  m_queue->start(true);
  // The handler runs on the thread that emits the input's data.
  m_inputConnection = inputStream.signalStreamData.connect(
      [this](std::shared_ptr<StreamData const> const& data) { onStreamData(data); });
  m_queueSizeConnection = queueSize.signalValueChanged.connect([this](int size) { m_queue->setMaxQueueSize(size); });
}

// Order matters: no new frames, then no parameter or output callbacks, then the worker stopped,
// then the output stream and finally the algorithm. Each step removes a source of calls into what
// the next one tears down.
SingleImageStreamAlgorithmExecutor::~SingleImageStreamAlgorithmExecutor() {
  // None of these steps waits for the worker or for an emission while holding
  // `m_mutex`: the worker and a blocking emission both take it.
  std::shared_ptr<SignalConnection> input;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    input = m_inputConnection;
  }
  if (input) input->disconnect();
  m_queueSizeConnection->disconnect();
  m_outputDestroyedConnection->disconnect();
  m_queue->stop();
  // Deleted only while still owned. After `takeOutput` the stream belongs to its taker. The
  // exchange also hides it from any reader of `m_outputStream`.
  if (auto* const output = m_ownsOutputStream ? m_outputStream.exchange(nullptr) : nullptr) {
    output->closeAsync().wait();  // ends its worker before it is destroyed
    delete output;
  }
  // The inner algorithm goes before the sample it may refer to.
  m_sequentialProcessor = nullptr;
  m_algorithm.reset();
}

// A null block changes nothing. When the named algorithm already exists, its configuration is
// applied at once. Otherwise the name is recorded and a copy of "algorithmConfig" waits for
// `instantiateAlgorithm`. A new name does not remove an existing algorithm: one is created only
// while there is no sequential processor.
void SingleImageStreamAlgorithmExecutor::configure(Properties const* properties) {
  if (!properties) return;
  Configurable::configure(properties);
  std::string name;
  properties->param("algorithmName", name);
  // Read before the lock is taken; only the executor's own state needs `m_mutex`.
  Properties const* algorithmConfig = properties->subProperties("algorithmConfig");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_algorithm && name == m_algorithmName) {
    if (algorithmConfig) m_algorithm->configure(algorithmConfig);
    m_pendingAlgorithmConfig.reset();
    return;
  }
  m_algorithmName = name;
  if (algorithmConfig) m_pendingAlgorithmConfig = std::make_unique<Properties>(*algorithmConfig);
}

// An existing algorithm reports its own factory name and configuration. Without one, the recorded
// name and the waiting configuration are written, so a save before the first frame keeps what
// `configure` was given.
void SingleImageStreamAlgorithmExecutor::configuration(Properties* properties) const {
  if (!properties) return;
  Configurable::configuration(properties);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Reuses an "algorithmConfig" block already in `properties` rather than adding a second one.
  auto algorithmConfig = [&] {
    Properties* block = properties->subProperties("algorithmConfig");
    return block ? block : properties->addSubProperties("algorithmConfig");
  };
  if (m_algorithm) {
    properties->setParam("algorithmName", m_algorithm->factoryInfo().name);
    m_algorithm->configuration(algorithmConfig());
  } else {
    properties->setParam("algorithmName", m_algorithmName);
    if (m_pendingAlgorithmConfig) algorithmConfig()->copyFrom(*m_pendingAlgorithmConfig);
  }
}

// The name is used the next time an algorithm has to be created. A waiting configuration belonged
// to the previous name and is dropped.
void SingleImageStreamAlgorithmExecutor::setStreamAlgorithmName(std::string const& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_algorithmName = name;
  m_pendingAlgorithmConfig.reset();
  // Connected under `m_mutex`: connecting never waits for an emission (which
  // may wait for `m_mutex`). The input's own destruction cuts the connection
  // after its last emission.
  m_input.withInput(
      [&](ImageStream& input) {
        // Only a handle emptied by a failed creation is refilled. After the output is destroyed
        // the handle stays set, so this does not reconnect.
        if (!m_inputConnection)
          m_inputConnection = input.signalStreamData.connect(
              [this](std::shared_ptr<StreamData const> const& data) { onStreamData(data); });
      },
      "The input stream is gone: no frame will reach algorithm " + name);
}

std::string SingleImageStreamAlgorithmExecutor::streamAlgorithmName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_algorithmName;
}

Algorithm* SingleImageStreamAlgorithmExecutor::algorithm() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_algorithm.get();
}

// Ownership is given up before the output is handed over, so the destructor never deletes a stream
// someone else holds.
OwningDataList SingleImageStreamAlgorithmExecutor::takeOutput() {
  m_ownsOutputStream = false;
  return StreamAlgorithm::takeOutput();
}

// Success needs no frame and no created algorithm: a name alone is enough, and creation may still
// fail later on the first frame.
void SingleImageStreamAlgorithmExecutor::compute() {
  bool runnable = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    runnable = m_algorithm || !m_algorithmName.empty();
  }
  if (runnable) {
    setStatus(Success);
    return;
  }
  VALDORAN_LOG(Log::Error, kSingleImageStreamAlgorithmExecutorCategory, "Algorithm name required to instantiate algorithm!");
  setStatus(IncompleteInput);
}

// `waitUntilDrained` returns the number of tasks still queued, which is zero when the queue
// emptied normally.
void SingleImageStreamAlgorithmExecutor::waitUntilCompleted() {
  // A worker that has ended (on an exception, or stopped with the output
  // stream) processes nothing more: waiting for it would never end.
  if (std::size_t const left = m_queue->waitUntilDrained())
    VALDORAN_LOG(Log::Warning, kSingleImageStreamAlgorithmExecutorCategory,
                 "The processing thread has ended; " << left << " queued frames will not be processed.");
}

// Cleared first, so a frame already in `process` finds no stream and emits nothing. The input is
// then cut and the worker stopped, since results have nowhere to go.
void SingleImageStreamAlgorithmExecutor::onOutputDestroyed() {
  m_outputStream.store(nullptr);
  std::shared_ptr<SignalConnection> input;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    input = m_inputConnection;
  }
  // The handle stays set: a new name does not connect a stopped executor again.
  if (input) input->disconnect();
  m_queue->stop();
}

// Items that are not image-stream data, or that carry no images, are dropped before any work.
void SingleImageStreamAlgorithmExecutor::onStreamData(std::shared_ptr<StreamData const> const& data) {
  auto const* item = dynamic_cast<ImageStreamData const*>(data.get());
  if (!item || !item->images() || item->images()->empty()) return;
  // The context is asked on the emitting thread: only there can a fence be placed after the
  // producer's OpenGL work.
  bool const hasContext = GL::ContextManager::get().hasCurrent();
  auto payload = std::make_shared<Payload>();
  if (item->containsGlImage()) {
    if (hasContext) {
      // Placed after the work that produced the images, and submitted, so
      // that the processing context can wait for it.
      payload->syncObject.emplace();
      GL::flush();
    } else {
      VALDORAN_LOG(Log::Warning, kSingleImageStreamAlgorithmExecutorCategory,
                   "ImageStreamData contains GL images, but the emitting thread does not have a GL context. Cannot "
                   "synchronize GL contexts. Results may be incomplete");
    }
  }
  // Shares the images with the incoming item, so queueing costs no pixel copy.
  payload->images = item->shallowCloneToSharedImageSet();
  // The input's device and arrival timestamps travel with the payload and are stamped on the
  // result.
  TimestampedPayload<Payload> task{item->timestampDevice(), item->timestampArrival(), std::move(payload)};
  // Queued frames go to the worker; when the queue is full its oldest waiting frames are dropped.
  if (!forceBlocking) {
    m_queue->enqueue(std::move(task));
    return;
  }
  // In blocking mode the frame is processed on the emitting thread, inside an OpenGL context that
  // is borrowed when the thread has none.
  if (hasContext)
    process(std::move(task));
  else
    GL::ContextManager::get().runWithOpenGL([&] { process(std::move(task)); }, false);
}

bool SingleImageStreamAlgorithmExecutor::hasSequentialProcessor() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sequentialProcessor != nullptr;
}

// Processes one frame and emits at most one result image.
void SingleImageStreamAlgorithmExecutor::process(TimestampedPayload<Payload> task) {
  Payload const* payload = task.payload.get();
  if (!payload || !payload->images) return;
  // Waiting on the fence before the images are touched makes the producer's OpenGL writes visible
  // to this context.
  if (payload->syncObject) payload->syncObject->wait();
  SharedImageSet& images = *payload->images;
  if (processOnGpu) images.uploadToGpu();
  // Checked a second time after creation, because creation can fail; the frame is then dropped.
  if (!hasSequentialProcessor()) {
    instantiateAlgorithm(payload->images);
    if (!hasSequentialProcessor()) return;
  }

  auto output = std::make_unique<SharedImageSet>();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock, as with the sample in `instantiateAlgorithm`. Example: with 3 images
    // and "imageIndex" 1, image 1 is processed and the result carries `images.timestamp(1)`. Index
    // 3 or -1 logs an error for that frame and processes nothing.
    int const index = imageIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= images.size()) {
      VALDORAN_LOG(Log::Error, kSingleImageStreamAlgorithmExecutorCategory,
                   "Image index " << index << " out of bounds for SharedImageSet with " << images.size()
                                  << " images. No processing will be performed.");
      return;
    }
    // Checked again under the lock, in case the algorithm was replaced after
    // `hasSequentialProcessor` answered.
    if (!m_sequentialProcessor) return;
    auto const frame = static_cast<std::size_t>(index);
    // The image goes in together with its own elementwise components, and the components of the
    // result follow it into the output.
    auto [image, components] =
        m_sequentialProcessor->processImage(*images.get(index), images.elementwiseComponents().components(frame));
    if (image) {
      output->add(std::move(image));
      output->elementwiseComponents().add(components);
      output->setTimestamp(0, images.timestamp(frame));
    }
  }
  // A null result from the algorithm emits nothing.
  if (output->empty()) return;
  // The processing algorithms keep their input's modality.
  output->setModality(images.modality());

  // After `resetStream` (or once the output stream is gone) results have
  // nowhere to go.
  SingleImageAlgorithmExecutorStream* const stream = m_outputStream.load();
  if (!stream) return;
  // Set for every result, since the algorithm decides the kind and modality of its output, not the
  // input.
  stream->setKind(ImageStream::streamKindOf(output->kind()));
  stream->setModality(output->modality());
  auto item = std::make_shared<ImageStreamData>(stream, std::move(output));
  item->setTimestampDevice(task.timestampDevice);
  item->setTimestampArrival(task.timestampArrival);
  // Emitted on the worker, or on the input's emitting thread in blocking mode.
  stream->signalStreamData.emitSignal(std::move(item));
}

// Creates the inner algorithm by name from a sample holding only the image at "imageIndex". Every
// failure clears the name and sets status `IncompleteInput`. A failed factory creation also cuts
// the input until a new name arrives. An algorithm that is not a sequential processor is dropped,
// but the input stays connected, so later frames find no name and end here again.
void SingleImageStreamAlgorithmExecutor::instantiateAlgorithm(std::shared_ptr<SharedImageSet const> const& images) {
  std::shared_ptr<SignalConnection> cut;
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_algorithmName.empty()) {
      setStatus(IncompleteInput);
      return;
    }
    // The clone keeps its images shared; the removals below leave only the image at the index, the
    // one later frames will feed the algorithm.
    auto sample = images->clone(SharedImageSet::ShallowImages);
    int const index = imageIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= sample->size()) {
      VALDORAN_LOG(Log::Error, kSingleImageStreamAlgorithmExecutorCategory,
                   "Image index " << index << " out of bounds for SharedImageSet with " << sample->size()
                                  << " images.");
      setStatus(IncompleteInput);
      return;
    }
    sample->removeRange(0, static_cast<std::size_t>(index));
    sample->removeRange(1, sample->size());
    // The previous algorithm goes before the sample it was made from.
    m_sequentialProcessor = nullptr;
    m_algorithm.reset();
    m_sample = std::move(sample);

    // A name the registry does not know (no descriptor, or one without a
    // create function) is a failed creation like any other.
    auto const* descriptor = FactoryRegistry::get().algorithmDescriptor(m_algorithmName, true);
    // The factory receives the one-image sample, so the algorithm is built for that image's kind.
    if (descriptor && descriptor->create) m_algorithm = descriptor->create(DataList{m_sample.get()});

    if (!m_algorithm) {
      // No frame reaches the executor until a new name connects it again; the
      // connection is cut once `m_mutex` is released.
      cut = std::move(m_inputConnection);
      m_inputConnection.reset();
      m_pendingAlgorithmConfig.reset();
      m_sample.reset();
      VALDORAN_LOG(Log::Error, kSingleImageStreamAlgorithmExecutorCategory, "Could not factory-create algorithm " << m_algorithmName);
      m_algorithmName.clear();
      setStatus(IncompleteInput);
    } else {
      VALDORAN_LOG(Log::Info, kSingleImageStreamAlgorithmExecutorCategory, "Created algorithm: " << m_algorithm->factoryInfo().id);
      // A configuration stored by `configure` before creation is applied once and then dropped.
      if (m_pendingAlgorithmConfig) {
        m_algorithm->configure(m_pendingAlgorithmConfig.get());
        m_pendingAlgorithmConfig.reset();
      }
      m_sequentialProcessor = dynamic_cast<SequentialImageProcessor*>(m_algorithm.get());
      if (!m_sequentialProcessor) {
        VALDORAN_LOG(Log::Error, kSingleImageStreamAlgorithmExecutorCategory,
                     "Algorithm " << m_algorithmName
                                  << " is not capable of processing images sequentially. Implement the "
                                     "SequentialImageProcessor interface.");
        m_algorithm.reset();
        m_sample.reset();
        m_algorithmName.clear();
        setStatus(IncompleteInput);
      } else {
        m_sequentialProcessor->setSequentialMode(true);
        created = true;
      }
    }
  }
  // The cut and the emission happen after the lock is released. Cutting can wait for an emission
  // that is itself waiting for `m_mutex`, and the handlers of `signalOutputChanged` may call back
  // into the executor.
  if (cut) cut->disconnect();
  if (created) signalOutputChanged.emitSignal();
}

}  // namespace Valdoran::US
