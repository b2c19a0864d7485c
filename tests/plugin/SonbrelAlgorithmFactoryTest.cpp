/*
 * Tests the plugin's algorithm factory. Its descriptors are checked against a table of expected
 * identifiers, menu paths, flags and display names. One descriptor is shown creating either the
 * algorithm itself or a stream executor, depending on its input. The tests also check how a failed
 * creation is logged and how display names resolve through the process-wide registry. Channel-data
 * inputs come from the shared scene helpers.
 */
#include "plugin/SonbrelAlgorithmFactory.h"

#include "acquisition/ChannelDataHelpers.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "tests/gpu/ChannelMappingScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Valdoran::US {
namespace {

namespace Scene = ::Valdoran::US::Test;

// One expected descriptor: identifier, semicolon-separated menu path, flags value and display
// name.
struct Row {
  std::string id;
  std::string menuPath;
  int flags;
  std::string displayName;
};

/// The plugin's algorithms in registration order.
std::vector<Row> const kRows = {
    {"Sonbrel.CreateStreamIoSimulatedChannelData", "IO;Streaming;Simulated Ultrasound Channel Data", 0,
     "Simulated Ultrasound Channel Data"},
    {"Sonbrel.ChannelDataFilter", "Ultrasound;Filter Channel Data", 0, "Filter Channel Data"},
    {"Sonbrel.ChannelDataRemapping", "Ultrasound;Remap Channel Data", 0, "Remap Channel Data"},
    {"Sonbrel.EnvelopeDetection", "Ultrasound;Envelope Detection", 0, "Envelope Detection"},
    {"Sonbrel.LogCompression", "Ultrasound;Log Compression", 0, "Log Compression"},
    {"Sonbrel.IqDemodulation", "Ultrasound;IQ Demodulation", 0, "IQ Demodulation"},
    {"Sonbrel.Beamforming", "Ultrasound;Beamforming", 0, "Beamforming"},
    {"Sonbrel.ScanConversionUltrafastImaging", "Ultrasound;Advanced;Scan-conversion for Ultrafast Imaging", 2,
     "Scan-conversion for Ultrafast Imaging"},
    {"Sonbrel.StreamScanConversion", "Ultrasound;Advanced;Advanced Scan-conversion", 2, "Advanced Scan-conversion"},
    {"Sonbrel.SingleImageStreamAlgorithmExecutor", "Ultrasound;Advanced;Execute Stream Algorithm", 0,
     "Execute Stream Algorithm"},
};

// Linear search that returns kRows.size() for an unknown id; the caller treats that index as an
// unexpected algorithm.
std::size_t rowIndex(std::string const& id) {
  auto it = std::find_if(kRows.begin(), kRows.end(), [&](Row const& r) { return r.id == id; });
  return static_cast<std::size_t>(it - kRows.begin());
}

TEST(SonbrelAlgorithmFactory, RegistersItsRowsInTableOrderWithTheirMenusAndFlags) {
  SonbrelAlgorithmFactory factory;
  EXPECT_EQ(factory.name(), "Sonbrel");
  auto const& descriptors = factory.algorithmDescriptors();
  std::size_t previous = 0;
  bool first = true;
  // Each descriptor's row index must be greater than the previous one, so descriptors follow table
  // order; for example, row 3 after row 2 passes and row 2 after row 3 fails. A descriptor outside
  // the table fails at once.
  for (auto const& d : descriptors) {
    std::size_t const i = rowIndex(d.id);
    ASSERT_LT(i, kRows.size()) << "unexpected algorithm " << d.id;
    EXPECT_TRUE(first || i > previous) << d.id << " out of order";
    first = false;
    previous = i;
    EXPECT_EQ(d.menuPath, kRows[i].menuPath);
    EXPECT_EQ(d.flags.value(), kRows[i].flags) << d.id;
    EXPECT_EQ(d.displayName(), kRows[i].displayName);
    // Only row 0, the simulated channel data stream, is marked as an IO algorithm.
    EXPECT_EQ(d.isIo, i == 0) << d.id;
  }
  for (char const* id :
       {"Sonbrel.CreateStreamIoSimulatedChannelData", "Sonbrel.ChannelDataFilter", "Sonbrel.ChannelDataRemapping", "Sonbrel.EnvelopeDetection",
        "Sonbrel.LogCompression", "Sonbrel.IqDemodulation", "Sonbrel.Beamforming",
        "Sonbrel.ScanConversionUltrafastImaging", "Sonbrel.StreamScanConversion",
        "Sonbrel.SingleImageStreamAlgorithmExecutor"})
    EXPECT_TRUE(factory.algorithmDescriptor(id, false)) << id;
}

TEST(SonbrelAlgorithmFactory, RemappingRowMakesTheAlgorithmOrAnExecutorNamedAfterIt) {
  SonbrelAlgorithmFactory factory;
  auto const* row = factory.algorithmDescriptor("Sonbrel.ChannelDataRemapping", false);
  ASSERT_TRUE(row);

  SharedImageSet set;
  set.setModality(ChannelDataModality);
  set.add(Scene::codedFrame<float>(8, 4, 2, ChannelDataLayout()));
  set.elementwiseComponents().components(0).add(
      std::make_unique<FrameAcquisition>(Scene::mappedAcquisition(2, 0, 7, Scene::moduloChannels(8))));
  // A set holding one channel-data frame with a mapped acquisition is accepted, and create builds
  // the algorithm itself, carrying the row's id, display name and one input.
  EXPECT_TRUE(row->compatible({&set}));
  auto algorithm = row->create({&set});
  ASSERT_TRUE(algorithm);
  EXPECT_EQ(algorithm->factoryInfo().id, "Sonbrel.ChannelDataRemapping");
  EXPECT_EQ(algorithm->factoryInfo().name, "Remap Channel Data");
  EXPECT_EQ(algorithm->factoryInfo().inputs.size(), 1u);

  // A stream executor carries the identifier and display name of the algorithm it runs.
  ImageStream stream(ImageStream::KindVolume);
  // The same row given a volume stream returns a StreamAlgorithmExecutor instead, still reporting
  // the algorithm's id and name.
  auto executor = row->create({&stream});
  ASSERT_TRUE(dynamic_cast<StreamAlgorithmExecutor*>(executor.get()));
  EXPECT_EQ(executor->factoryInfo().id, "Sonbrel.ChannelDataRemapping");
  EXPECT_EQ(executor->factoryInfo().name, "Remap Channel Data");

  Log::Capture log;
  ImageStream flat(ImageStream::Kind2D);
  // A 2D stream is refused by both compatible and create, and neither call logs anything.
  EXPECT_FALSE(row->compatible({&flat}));
  EXPECT_EQ(row->create({&flat}), nullptr);
  EXPECT_EQ(log.count(), 0u) << "data that do not fit are refused silently";
}

TEST(SonbrelAlgorithmFactory, AnAlgorithmThatCannotBeMadeIsLoggedWithItsMenuPath) {
  SonbrelAlgorithmFactory factory;
  auto const* row = factory.algorithmDescriptor("Sonbrel.ChannelDataFilter", false);
  ASSERT_TRUE(row);
  // Channel data whose acquisition has no events: the filter cannot read a pulse frequency.
  SharedImageSet set;
  set.setModality(ChannelDataModality);
  set.add(Scene::codedFrame<float>(8, 4, 2, ChannelDataLayout()));
  // A default acquisition has no events, which makes the filter's creation fail.
  set.elementwiseComponents().components(0).add(std::make_unique<FrameAcquisition>());
  Log::Capture log;
  EXPECT_EQ(row->create({&set}), nullptr);
  auto const entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Error);
  EXPECT_EQ(entries[0].category, "");
  // rfind with position 0 returns 0 only when the message begins with this text, so this is a
  // prefix test; the rest of the message is the reason.
  EXPECT_EQ(entries[0].message.rfind("Cannot create algorithm Ultrasound;Filter Channel Data: ", 0), 0u)
      << entries[0].message;
}

TEST(SonbrelAlgorithmFactory, DisplayNamesFindTheAlgorithmsTheStreamExecutorsRun) {
  // Registers a new factory in the process-wide registry, where it stays after this test ends.
  FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<SonbrelAlgorithmFactory>());
  struct Lookup {
    char const* name;
    char const* id;
  };
  // "Advanced Scan-conversion" is the host's algorithm; the plugin's entry of
  // that name only sets up an executor that runs it.
  for (auto const& l : {Lookup{"Remap Channel Data", "Sonbrel.ChannelDataRemapping"},
                        Lookup{"Scan-conversion for Ultrafast Imaging", "Sonbrel.ScanConversionUltrafastImaging"},
                        Lookup{"Advanced Scan-conversion", "Valdoran.AdvancedScanConversion"}}) {
    // The lookup is by display name, and the descriptor's id shows which entry was found; the
    // third case expects an id from outside this factory.
    auto const* descriptor = FactoryRegistry::get().algorithmDescriptor(l.name, true);
    ASSERT_TRUE(descriptor) << l.name;
    EXPECT_EQ(descriptor->id, l.id);
  }
}

}  // namespace
}  // namespace Valdoran::US
