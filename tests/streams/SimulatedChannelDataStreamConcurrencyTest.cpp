/*
 * Runs a SimulatedChannelDataStream on its own worker through startAsync and stopAsync, the way a
 * user starts it, and checks what other threads see while it runs. Emitted items must arrive no
 * faster than the target rate, with device times stepping by the period. Setters and `configure`
 * calls made while frames are being built must log no errors, and each stored sequence is either
 * taken whole or refused whole. A running stream destroyed from a thread with no GL context must
 * still free its GL objects. The fixture's slot runs on the worker and the test thread reads its
 * records, so both sides go through one mutex.
 */
#include "streams/SimulatedChannelDataStream.h"

#include "streams/CpuPulseOverlay.h"

#include "tests/acquisition/FrameAcquisitionTestSupport.h"
#include "tests/host/stream/StreamTestSupport.h"
#include "tests/streams/SimulatedStreamTestSupport.h"

#include "host/gl/GlImage.h"
#include "host/stream/ImageStreamData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace Valdoran::US {
namespace {

using ::Valdoran::Testing::eventually;
using Testing::sequenceOf;
using Testing::smallPlaneWaves;

/// The stream running on the host's worker, as a user starts it.
class SimulatedStreamConcurrency : public Testing::SimulatedStreamTest {
 protected:
  // One record per emitted item: the steady-clock time it was received (used to measure spacing),
  // its device and arrival timestamps, and how many images it carried.
  struct Received {
    std::chrono::steady_clock::time_point at;
    std::uint64_t device;
    std::uint64_t arrival;
    std::size_t images;
  };

  void collect(SimulatedChannelDataStream& stream) {
    // The connection is kept in a member so the slot stays connected after `collect` returns. The
    // slot runs on the worker thread.
    m_connection = stream.signalStreamData.connect([this](std::shared_ptr<StreamData const> item) {
      // A reference dynamic_cast throws std::bad_cast if an item is not ImageStreamData. The cast
      // is done before the lock, so the lock covers only the push_back.
      auto const* images = dynamic_cast<ImageStreamData const&>(*item).images();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_received.push_back(
          {std::chrono::steady_clock::now(), item->timestampDevice(), item->timestampArrival(), images->size()});
    });
  }
  // `eventually` polls this from the test thread while the worker appends, so the read must hold
  // the lock too.
  std::size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
  }
  // Returns a copy, so later assertions work on a snapshot that the still-connected slot cannot
  // change.
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

  std::mutex m_mutex;
  std::vector<Received> m_received;
  std::shared_ptr<SignalConnection> m_connection;
};

// The arrival stamps are checked against this value, so both are milliseconds of system_clock
// since its epoch.
std::uint64_t wallClockMilliseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Device times are expected to follow the rate exactly, whereas arrival and spacing get only
// bounds that a slow machine still meets.
TEST_F(SimulatedStreamConcurrency, EmitsAtTheTargetRateWithDeviceAndArrivalTimes) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 1)), 0.5);
  // A period of 1000 / 40 = 25 ms, so item i should carry device time 25 * i: 0, 25, 50, and so
  // on.
  stream->setTargetFrameRate(40.0);  // 25 ms apart
  collect(*stream);
  std::uint64_t const before = wallClockMilliseconds();
  ASSERT_TRUE(stream->startAsync().get());
  // Waits for at least six items, so items[5] exists for the spacing check below.
  ASSERT_TRUE(eventually([&] { return count() >= 6; }));
  ASSERT_TRUE(stream->stopAsync().get());
  std::uint64_t const after = wallClockMilliseconds();

  auto const items = received();
  ASSERT_GE(items.size(), 6u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // For example, item 3 carries 3 * 25 = 75 regardless of when it actually left the worker.
    EXPECT_EQ(items[i].device, 25u * i) << "device time grows by (int)(1000 / rate)";
    EXPECT_EQ(items[i].images, 1u);
    // Every arrival stamp lies between the wall-clock readings taken around start and stop, and
    // the stamps never decrease.
    EXPECT_GE(items[i].arrival, before);
    EXPECT_LE(items[i].arrival, after);
    if (i > 0) {
      EXPECT_GE(items[i].arrival, items[i - 1].arrival);
    }
  }
  // Never faster than the rate: tick n starts at least n - 1 periods after
  // the first item left (which may be as late as the end of tick 0). How much
  // slower a busy machine makes it is not the test's business.
  EXPECT_GE(items[5].at - items[0].at, std::chrono::milliseconds(4 * 25 - 2));
}

// A high rate keeps the worker building frames while each setter is called many times from the
// test thread.
TEST_F(SimulatedStreamConcurrency, SettersChangeTheSceneWhileTheWorkerBuildsFrames) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 2)), 0.5);
  stream->setTargetFrameRate(500.0);
  collect(*stream);
  ASSERT_TRUE(stream->startAsync().get());
  // The capture starts after the stream is running, so only errors raised during the concurrent
  // changes are counted.
  Log::Capture log(Log::Error);
  for (int i = 0; i < 20; ++i) {
    stream->setTargetFrameRate(i % 2 ? 400.0 : 500.0);
    stream->setEchoAmplitude(5.0 + i);
    stream->setNoiseAmplitude(i % 3 ? 0.5 : 0.0);
    // Odd and even passes alternate the phantom, the layout, the rate and the number of events (1
    // or 2), so each pass changes the scene the worker reads.
    stream->setPhantomType(i % 2 ? SimulatedChannelDataStream::PhantomType::Grid5mm
                                 : SimulatedChannelDataStream::PhantomType::Point);
    stream->setChannelDataLayout(i % 2 ? ChannelDataLayout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                                           ChannelDataLayout::SlowTime)
                                       : ChannelDataLayout());
    stream->setAcquisitionSequence(sequenceOf(smallPlaneWaves(8, 1 + i % 2)));
    EXPECT_GT(stream->targetFrameRate(), 0.0);
  }
  // Requires more than two further items after the last change, showing that the worker still
  // produces frames afterwards.
  std::size_t const seen = count();
  ASSERT_TRUE(eventually([&] { return count() > seen + 2; }));
  ASSERT_TRUE(stream->stopAsync().get());
  EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries()[0].message : "");
}

/// Stored forms read while the worker builds frames: one whose frame is
/// refused (for its transducer, for a malformed region list, which once
/// threw out of `configure`, or for a region list of another length than the
/// events, which once was taken and stopped the production of frames) keeps
/// the sequence the frames come from, a good one replaces it whole.
TEST_F(SimulatedStreamConcurrency, StoredSequencesReadWhileTheWorkerBuildsFramesAreTakenOrRefusedWhole) {
  // Builds a stored form with a "sequence" block written from `sequence`, then lets `spoil` alter
  // every frame acquisition block in it.
  auto stored = [](AcquisitionSequence const& sequence, std::function<void(Properties&)> const& spoil) {
    Properties p;
    Properties* block = p.addSubProperties("sequence");
    sequence.configuration(block);
    for (auto* frame : block->subPropertiesList("frameAcquisitions")) spoil(*frame);
    return p;
  };
  // Overwrites the points of region 0 in a frame block with the given text.
  auto firstRegion = [](char const* points) {
    return [=](Properties& frame) {
      frame.subProperties("beamformingRois")->subPropertiesList("rois")[0]->setParam("points", points);
    };
  };
  AcquisitionSequence const two({smallPlaneWaves(8, 1), smallPlaneWaves(8, 2)});
  Properties const good = stored(two, [](Properties&) {});
  auto regions = [](std::size_t kept) {
    return [=](Properties& frame) { Valdoran::Test::keepStoredRegions(frame, kept); };
  };
  AcquisitionSequence const three = sequenceOf(smallPlaneWaves(8, 3));
  AcquisitionSequence const twoEvents = sequenceOf(smallPlaneWaves(8, 2));
  // Six refused forms: a pitch out of range, an odd count of coordinates, words instead of
  // numbers, and three region counts that differ from the event count (1 for 2, 0 for 2, 2 for 3).
  Properties const refused[] = {
      stored(three, [](Properties& frame) { frame.subProperties("transducer")->setParam("pitch", 1e-4); }),
      stored(three, firstRegion("1 2 3")),
      stored(three, firstRegion("x y z w")),
      stored(twoEvents, regions(1)),
      stored(twoEvents, regions(0)),
      stored(three, regions(2))};
  int const kinds = static_cast<int>(std::size(refused));

  auto stream = makeStream(twoEvents, 0.5);
  stream->setTargetFrameRate(500.0);
  collect(*stream);
  ASSERT_TRUE(stream->startAsync().get());
  // Odd passes configure `good`; even passes cycle through the refused forms with i / 2 % kinds.
  // For example, i = 0 gives refused[0], i = 10 gives refused[5] and i = 12 gives refused[0]
  // again, so each refused form is tried twice across the 24 passes.
  for (int i = 0; i < 4 * kinds; ++i) {
    EXPECT_NO_THROW(stream->configure(i % 2 ? &good : &refused[i / 2 % kinds])) << i;
    // Only pass 0 comes before any good form, so the stream still holds the one-frame `twoEvents`.
    // From pass 1 on, the two-frame `two` must survive every refusal.
    EXPECT_EQ(stream->size(), i == 0 ? 1 : 2) << i;
    EXPECT_EQ(stream->acquisitionSequence(), i == 0 ? twoEvents : two) << i;
  }
  std::size_t const seen = count();
  ASSERT_TRUE(eventually([&] { return count() > seen + 2; }));
  ASSERT_TRUE(stream->stopAsync().get());
  EXPECT_EQ(stream->acquisitionSequence(), two);
  // The last item carries one image per frame acquisition of `two`.
  EXPECT_EQ(received().back().images, 2u);
}

TEST_F(SimulatedStreamConcurrency, DestroyedOnAThreadWithoutContextItReleasesItsTexturesAndBuffers) {
  // Frames of the compute program's path are textures. Without noise they
  // are built once: the worker's ticks copy them.
  CpuPulseOverlay::PathScope computeProgram(CpuPulseOverlay::Path::ComputeProgram);
  // Noise 0 means the frames are built once; building them here makes the texture and the pulse
  // tables exist before their ids are read.
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 2)), 0.0);
  stream->getNextAcquisition();
  SimulatedChannelDataStreamInspector inspector(*stream);
  auto texture = inspector.frameImages()[0]->currentRepresentation<GlImage>();
  ASSERT_TRUE(texture);
  GLuint const textureId = texture->id();
  GLuint const transmitId = inspector.transmitTable(0)->id();
  GLuint const echoId = inspector.echoTable(0)->id();
  ASSERT_TRUE(glIsTexture(textureId));
  ASSERT_TRUE(glIsBuffer(transmitId));
  ASSERT_TRUE(glIsBuffer(echoId));
  // The test's own reference to the texture is dropped, so only the stream holds it when it is
  // destroyed.
  texture.reset();

  ASSERT_TRUE(stream->startAsync().get());
  Log::Capture log(Log::Warning);
  bool hadContext = true;
  std::thread destroyer([&] {
    // Records whether the new thread had a current context; the test relies on it having none.
    hadContext = GL::ContextManager::get().hasCurrent();
    stream.reset();
  });
  destroyer.join();
  EXPECT_FALSE(hadContext);
  EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries()[0].message : "");
  // glFinish waits for the commands issued so far to complete before the glIs* queries are made.
  glFinish();
  EXPECT_FALSE(glIsTexture(textureId));
  EXPECT_FALSE(glIsBuffer(transmitId));
  EXPECT_FALSE(glIsBuffer(echoId));
}

}  // namespace
}  // namespace Valdoran::US
