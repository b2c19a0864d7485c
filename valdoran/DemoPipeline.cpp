/*
 * Builds the live chain from algorithms found in the factory registry by display name, and queues
 * the frames that leave it. `createSource` runs the IO algorithm once to get an opened stream.
 * `attachStages` then hangs each executor off the output of the one before and connects a callback
 * to the last output that pushes frames into `m_frames`. `start` starts the chain from its end,
 * and `nextFrame` pops frames under `m_mutex`, woken through `m_arrived`. `halt` cuts the callback
 * and stops the chain; `stop` also destroys the stages, then the stream, then its IO algorithm.
 */
#include "DemoPipeline.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/stream/ImageStreamData.h"
#include "host/stream/StreamAlgorithmBase.h"

namespace Valdoran {
namespace {

/// Frames kept for `nextFrame` at most; older ones go.
constexpr std::size_t kKeptFrames = 64;

}  // namespace

// Calling `stop` here gives the same halt-then-dismantle order even when the owner never calls it.
DemoPipeline::~DemoPipeline() { stop(); }

bool DemoPipeline::createSource(Properties const& settings, std::ostream& err) {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor("Simulated Ultrasound Channel Data", true);
  if (!descriptor) {
    err << "valdoran: no algorithm \"Simulated Ultrasound Channel Data\" is registered (did the ultrasound "
           "plugin load?)\n";
    return false;
  }
  m_sourceAlgorithm = descriptor->create(DataList{});
  if (!m_sourceAlgorithm) {
    err << "valdoran: the simulated stream cannot be created\n";
    return false;
  }
  // Opened now, started once the stages listen.
  Properties configuration = settings;
  configuration.setParam("autoStart", false);
  m_sourceAlgorithm->configure(&configuration);
  m_sourceAlgorithm->compute();
  OwningDataList output = m_sourceAlgorithm->takeOutput();
  // The IO algorithm must yield exactly one item; any other count leaves `data` null, and the
  // check below fails. `take(0)` moves the item out, so it outlives `output`.
  std::unique_ptr<Data> data = output.size() == 1 ? output.take(0) : nullptr;
  auto* stream = dynamic_cast<Stream*>(data.get());
  if (m_sourceAlgorithm->status() != Algorithm::Success || !stream) {
    err << "valdoran: the simulated stream did not open (status " << m_sourceAlgorithm->status() << ")\n";
    return false;
  }
  // Released only after every check: on failure `data` still deletes the item. On success
  // `m_source` owns the same object through its `Stream` pointer.
  data.release();
  m_source.reset(stream);
  return true;
}

std::shared_ptr<SharedImageSet> DemoPipeline::sampleSource(std::chrono::milliseconds timeout) {
  if (!m_source) return nullptr;
  std::mutex mutex;
  std::condition_variable arrived;
  std::shared_ptr<SharedImageSet> sample;
  // The callback captures locals by reference, so it is disconnected before they go out of scope.
  // Only the first non-empty image item is kept; later ones just notify.
  auto connection = m_source->signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
    auto const* data = dynamic_cast<ImageStreamData const*>(item.get());
    if (!data || !data->images() || data->images()->empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!sample) sample = data->shallowCloneToSharedImageSet();
    arrived.notify_all();
  });
  bool const started = m_source->startAsync().get();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // When the start fails, nothing is waited for. Otherwise the wait ends at the first sample or
    // after `timeout`, whichever comes first.
    if (started) arrived.wait_for(lock, timeout, [&] { return sample != nullptr; });
  }
  connection->disconnect();
  m_source->stopAsync().get();
  // Read under the mutex so the read is ordered after any write a callback made.
  std::lock_guard<std::mutex> lock(mutex);
  return sample;
}

// Static and independent of the pipeline's state. The algorithm gets `input` as its only input,
// and fails on a non-Success status, an output that is not a single image set, or an empty set.
std::unique_ptr<SharedImageSet> DemoPipeline::runAlgorithm(std::string const& name, SharedImageSet& input,
                                                           Properties const& settings, std::ostream& err) {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor(name, true);
  if (!descriptor) {
    err << "valdoran: no algorithm \"" << name << "\" is registered (did the ultrasound plugin load?)\n";
    return nullptr;
  }
  std::unique_ptr<Algorithm> algorithm = descriptor->create(DataList{&input});
  if (!algorithm) {
    err << "valdoran: \"" << name << "\" does not accept its input\n";
    return nullptr;
  }
  algorithm->configure(&settings);
  algorithm->compute();
  OwningDataList output = algorithm->takeOutput();
  std::unique_ptr<Data> data = output.size() == 1 ? output.take(0) : nullptr;
  auto* set = dynamic_cast<SharedImageSet*>(data.get());
  if (algorithm->status() != Algorithm::Success || !set || set->empty()) {
    err << "valdoran: \"" << name << "\" failed (status " << algorithm->status() << ")\n";
    return nullptr;
  }
  data.release();
  return std::unique_ptr<SharedImageSet>(set);
}

// The executor wraps `name`, passing `settings` as a sub-property set named "algorithmConfig". Its
// output stream becomes the input of the next stage, and it is kept only when that stream exists.
bool DemoPipeline::attachStage(Stream& input, std::string const& name, Properties const& settings, int queueSize,
                               std::ostream& err) {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor("Execute Stream Algorithm", true);
  std::unique_ptr<Algorithm> executor = descriptor ? descriptor->create(DataList{&input}) : nullptr;
  if (!executor || !dynamic_cast<StreamAlgorithmBase*>(executor.get())) {
    err << "valdoran: no stream executor takes the frames for \"" << name << "\"\n";
    return false;
  }
  Properties configuration;
  configuration.setParam("algorithmName", name);
  configuration.setParam("queueSize", queueSize);
  Properties algorithmConfig = settings;
  algorithmConfig.setName("algorithmConfig");
  configuration.addSubProperties(algorithmConfig);
  executor->configure(&configuration);
  executor->compute();
  // The reference cast cannot throw here: the type was checked above.
  if (executor->status() != Algorithm::Success || !dynamic_cast<StreamAlgorithmBase&>(*executor).stream()) {
    err << "valdoran: the stream executor for \"" << name << "\" failed (status " << executor->status() << ")\n";
    return false;
  }
  m_stages.push_back(std::move(executor));
  return true;
}

// Null before `createSource`; the source itself while no stage exists.
Stream* DemoPipeline::lastOutput() const {
  if (m_stages.empty()) return m_source.get();
  return dynamic_cast<StreamAlgorithmBase&>(*m_stages.back()).stream();
}

bool DemoPipeline::attachStages(Settings const& settings, std::ostream& err) {
  // Returns false without writing to `err`, unlike the other failures.
  if (!m_source) return false;
  std::pair<char const*, Properties const*> const stages[] = {
      {"Filter Channel Data", &settings.filter},
      {"Beamforming", &settings.beamforming},
      {"Envelope Detection", &settings.envelope},
      {"Log Compression", &settings.compression},
      {"Scan-conversion for Ultrafast Imaging", &settings.scanConversion},
  };
  // Each stage takes the previous one's output, so the array order is the chain order. On a
  // failure, stages already attached stay in `m_stages` until `stop`.
  for (auto const& [name, stageSettings] : stages)
    if (!attachStage(*lastOutput(), name, *stageSettings, settings.queueSize, err)) return false;
  m_connection = lastOutput()->signalStreamData.connect([this](std::shared_ptr<StreamData const> item) {
    auto const* data = dynamic_cast<ImageStreamData const*>(item.get());
    if (!data || !data->images() || data->images()->empty()) return;
    // Only the first image of each item is kept, with the device timestamp and the local time of
    // arrival.
    Frame frame{data->images()->get(0), item->timestampDevice(), std::chrono::steady_clock::now()};
    // Read back here, on the thread whose context rendered the image: another
    // context would need a fence first.
    if (!frame.image || !frame.image->mem()) return;
    std::function<void()> listener;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_frames.push_back(std::move(frame));
      // Bounded at 64: when the reader lags, the 65th frame pushes out the oldest.
      if (m_frames.size() > kKeptFrames) m_frames.pop_front();
      // Copied under the lock and called outside it, so the listener may call `nextFrame` without
      // deadlocking, and `setFrameListener` can swap it meanwhile.
      listener = m_frameListener;
    }
    m_arrived.notify_all();
    if (listener) listener();
  });
  return true;
}

bool DemoPipeline::start() {
  Stream* end = lastOutput();
  // False when no source exists yet, as `end` is then null.
  return end && end->startAsync().get();
}

std::optional<DemoPipeline::Frame> DemoPipeline::nextFrame(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A zero timeout just polls. The wait fails only if the queue is still empty when time runs out,
  // and frames come out oldest first.
  if (!m_arrived.wait_for(lock, timeout, [&] { return !m_frames.empty(); })) return std::nullopt;
  Frame frame = std::move(m_frames.front());
  m_frames.pop_front();
  return frame;
}

void DemoPipeline::setFrameListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_frameListener = std::move(listener);
}

std::vector<Algorithm*> DemoPipeline::stages() const {
  std::vector<Algorithm*> stages;
  for (auto const& stage : m_stages) stages.push_back(stage.get());
  return stages;
}

void DemoPipeline::halt() {
  // Returns once no callback runs any more: none reaches a listener that goes next.
  if (m_connection) m_connection->disconnect();
  m_connection.reset();
  // Cleared under `m_mutex`, so no callback can copy the old listener after this line.
  setFrameListener(nullptr);
  if (Stream* end = lastOutput()) {
    try {
      end->stopAsync().get();
    } catch (std::exception const&) {
      // Taken apart all the same.
    }
  }
}

void DemoPipeline::stop() {
  halt();
  // Each stage listens to the one before: the last goes first.
  while (!m_stages.empty()) m_stages.pop_back();
  // The stages listened to the source, so it goes only after all of them.
  m_source.reset();
  // The IO algorithm still refers to the stream it made: it goes after it.
  m_sourceAlgorithm.reset();
}

}  // namespace Valdoran
