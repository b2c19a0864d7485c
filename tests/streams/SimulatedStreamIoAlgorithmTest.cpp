// The plugin's menu entry "Simulated Ultrasound Channel Data": the IO
// algorithm that creates, configures, opens and starts a simulated stream.

#include "streams/SimulatedChannelDataStream.h"

#include "tests/host/stream/StreamTestSupport.h"
#include "tests/streams/SimulatedStreamTestSupport.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/algorithm/IoAlgorithm.h"
#include "host/stream/ImageStreamData.h"
#include "host/stream/StreamIoAlgorithm.h"

#include <gtest/gtest.h>

#include <atomic>

namespace Valdoran::US {
namespace {

using ::Valdoran::Testing::eventually;

// Adds nothing to the base fixture, which gives the test an OpenGL context and the plugin's
// resources.
class SimulatedStreamIoAlgorithmConcurrency : public Testing::SimulatedStreamTest {};

TEST_F(SimulatedStreamIoAlgorithmConcurrency, TheMenuEntryStartsAConfiguredStreamThatTheHostTakes) {
  Testing::registerPluginAlgorithms();
  auto const* entry = FactoryRegistry::get().algorithmDescriptor("Simulated Ultrasound Channel Data", true);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id, "Sonbrel.CreateStreamIoSimulatedChannelData");
  EXPECT_TRUE(entry->isIo);
  // The IO entry takes no input data, so a list holding a null entry yields no algorithm, while an
  // empty list yields one.
  EXPECT_FALSE(entry->create({nullptr}));
  std::unique_ptr<Algorithm> algorithm = entry->create({});
  ASSERT_TRUE(algorithm);
  auto* io = dynamic_cast<StreamIoAlgorithm*>(algorithm.get());
  ASSERT_NE(io, nullptr);

  Properties settings;
  settings.setParam("useSIMUS", false);
  settings.setParam("targetFrameRate", 100.0);
  settings.setParam("pixelType", 5126);
  // The two-event plane-wave sequence of an 8-element array goes in as the "sequence"
  // sub-properties, so configure rebuilds it from settings.
  Testing::sequenceOf(Testing::smallPlaneWaves(8, 2)).configuration(settings.addSubProperties("sequence"));
  algorithm->configure(&settings);
  // Warnings logged during compute are captured; on failure the first one's message is printed.
  Log::Capture log(Log::Warning);
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Success);
  EXPECT_EQ(log.count(), 0u) << (log.count() ? log.entries()[0].message : "");

  auto* stream = dynamic_cast<SimulatedChannelDataStream*>(io->stream());
  ASSERT_NE(stream, nullptr);
  // A single compute both opens and starts the stream.
  EXPECT_EQ(stream->currentState(), Stream::Running);
  EXPECT_EQ(stream->targetFrameRate(), 100.0);
  EXPECT_EQ(stream->pixelType(), PixelType::Float);
  EXPECT_EQ(stream->size(), 1);

  std::atomic<int> frames{0};
  auto connection = stream->signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
    auto const* images = dynamic_cast<ImageStreamData const&>(*item).images();
    // Only frames of exactly one image with two slices are counted.
    if (images->size() == 1 && images->get(0)->descriptor().slices() == 2) ++frames;
  });
  ASSERT_TRUE(eventually([&] { return frames.load() >= 3; }));

  OwningDataList output = algorithm->takeOutput();
  ASSERT_EQ(output.size(), 1u);
  std::unique_ptr<Data> taken = output.take(0);
  // The single output is the stream object itself, not a copy.
  EXPECT_EQ(taken.get(), static_cast<Data*>(stream));
  algorithm.reset();  // the host owns the stream now
  // Destroying the algorithm after its output was taken leaves the stream running.
  EXPECT_EQ(stream->currentState(), Stream::Running);
  // The stream is stopped while `taken` still owns it, before it is destroyed at the end of the
  // scope.
  ASSERT_TRUE(stream->stopAsync().get());
  connection->disconnect();
}

}  // namespace
}  // namespace Valdoran::US
