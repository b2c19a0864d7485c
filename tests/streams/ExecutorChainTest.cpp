/*
 * Checks that two SingleImageStreamAlgorithmExecutor stages, chained behind a channel-data source,
 * process every frame the source emits. ChannelDataSource's worker emits a fixed number of stamped
 * frames. The first executor comes from the registered "Execute Stream Algorithm" entry on that
 * source and runs beamforming. The second executor reads the first one's output stream and runs
 * envelope detection. A listener on the last stream collects the results under a mutex, and
 * starting or stopping that last stream drives the source's state.
 */
#include "streams/SingleImageStreamAlgorithmExecutor.h"

#include "tests/beamforming/BeamformingTestSupport.h"
#include "tests/host/stream/StreamTestSupport.h"
#include "tests/streams/SimulatedStreamTestSupport.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/stream/ImageStreamData.h"
#include "plugin/SonbrelAlgorithmFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace Valdoran::US {
namespace {

using ::Valdoran::Testing::eventually;
using Testing::registerPluginAlgorithms;

/// A channel-data source like the simulated stream: its worker, with an
/// OpenGL context current, emits `frames` items of one frame each, stamped
/// 33 ms apart on the device clock.
class ChannelDataSource : public ImageStream {
 public:
  ChannelDataSource(FrameAcquisition const& acquisition, int frames)
      : ImageStream(ImageStream::KindVolume), m_frames(frames), m_set(Testing::channelDataSet(acquisition, 1)) {
    setModality(4);
  }
  ~ChannelDataSource() override { closeForDestruction(); }

  bool workerThreadRequiresOpenGl() const override { return true; }
  std::atomic<int> emitted{0};

 protected:
  // The counter is read once, so the index that is stamped and the stop test agree. After
  // `m_frames` items, callAgain false ends the worker loop. Frame i is stamped with device time
  // 33*i and arrival time 5000+i; for example, frame 2 gets 66 and 5002, which the test later
  // inverts.
  WorkResult doWork() override {
    WorkResult result;
    int const i = emitted.load();
    if (i >= m_frames) {
      result.callAgain = false;
      return result;
    }
    auto item = std::make_shared<ImageStreamData>(this, m_set->clone(SharedImageSet::ShallowImages));
    item->setTimestampDevice(static_cast<std::uint64_t>(33 * i));
    item->setTimestampArrival(static_cast<std::uint64_t>(5000 + i));
    signalStreamData.emitSignal(std::move(item));
    // The counter is raised only after the emit, so the test's wait for a count of 4 means all
    // four frames were already emitted.
    ++emitted;
    result.produced = true;
    return result;
  }

 private:
  int m_frames;
  std::unique_ptr<SharedImageSet> m_set;
};

TEST(ExecutorChainConcurrency, BeamformingThenEnvelopeDetectionOnEveryFrameOfAStream) {
  registerPluginAlgorithms();
  std::mutex mutex;
  std::vector<std::shared_ptr<ImageStreamData const>> results;
  ChannelDataSource source(Testing::focusedAcquisition(8), 4);

  // The plugin's own menu entry builds the first executor for the stream.
  auto const* entry = FactoryRegistry::get().algorithmDescriptor("Execute Stream Algorithm", true);
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<Algorithm> made = entry->create({&source});
  auto* beamforming = dynamic_cast<SingleImageStreamAlgorithmExecutor*>(made.get());
  ASSERT_NE(beamforming, nullptr);
  EXPECT_EQ(made->factoryInfo().id, "Sonbrel.SingleImageStreamAlgorithmExecutor");
  EXPECT_EQ(made->factoryInfo().name, "Execute Stream Algorithm");
  // Both queue sizes are set before starting; with four frames, each stage can hold the whole
  // stream at once.
  beamforming->queueSize = 4;
  beamforming->setStreamAlgorithmName("Beamforming");
  // The second executor takes the beamforming stage's output stream as its input, which forms the
  // chain.
  SingleImageStreamAlgorithmExecutor envelope(*beamforming->stream(), nullptr);
  envelope.queueSize = 4;
  envelope.setStreamAlgorithmName("Envelope Detection");

  // The listener may run on a worker thread, so appends are guarded by the mutex that the checks
  // below also take.
  envelope.stream()->signalStreamData.connect([&](std::shared_ptr<StreamData const> data) {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(std::dynamic_pointer_cast<ImageStreamData const>(data));
  });
  Log::Capture log(Log::Warning);

  // Starting the end of the chain starts its source.
  ASSERT_TRUE(envelope.stream()->startAsync().get());
  EXPECT_EQ(source.currentState(), Stream::Running);
  // Waits until all four frames are out, then drains both stages in chain order before stopping,
  // so queued frames still reach the listener.
  ASSERT_TRUE(eventually([&] { return source.emitted.load() == 4; }));
  beamforming->waitUntilCompleted();
  envelope.waitUntilCompleted();
  ASSERT_TRUE(envelope.stream()->stopAsync().get());
  EXPECT_EQ(source.currentState(), Stream::Open);
  EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries()[0].message : "");

  std::lock_guard<std::mutex> lock(mutex);
  // Four waiting frames fit into each executor's queue: none is dropped.
  ASSERT_EQ(results.size(), 4u);
  std::uint64_t previous = 0;
  for (auto const& item : results) {
    ASSERT_EQ(item->images()->size(), 1u);
    // Device time must survive both stages unchanged, and arrival must match it; for example,
    // device 99 pairs with arrival 5003.
    EXPECT_EQ(item->timestampDevice() % 33, 0u) << "the source's device time";
    EXPECT_EQ(item->timestampArrival(), 5000 + item->timestampDevice() / 33);
    // The first frame has device time 0, which the zero test skips. Strictly rising device times
    // show the frames kept their order.
    EXPECT_TRUE(previous == 0 || item->timestampDevice() > previous);
    previous = item->timestampDevice();
    MemImage const& image = *item->images()->get(0)->mem();
    EXPECT_EQ(image.descriptor().dimensions().x(), 8) << "one line per focused beam";
    double sum = 0.0;
    // Sums column 4 over the whole depth of the output image; a finite, positive sum means signal
    // came through.
    for (int y = 0; y < image.descriptor().height(); ++y) sum += image.valueAsDouble(4, y, 0);
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_GT(sum, 0.0) << "echoes made it through both stages";
  }
  EXPECT_EQ(beamforming->algorithm()->factoryInfo().id, "Sonbrel.Beamforming");
  EXPECT_EQ(envelope.algorithm()->factoryInfo().id, "Sonbrel.EnvelopeDetection");
  EXPECT_EQ(envelope.stream()->modality(), 4);
}

}  // namespace
}  // namespace Valdoran::US
