/*
 * Tests of ChannelDataRemappingAlgorithm, which rewrites each event's element-to-channel mapping
 * of a channel-data frame and moves the samples to match. Frames come from codedFrame, and each
 * check compares an output sample with codeOf(input channel, sample, event), so a value shows
 * which input channel it was read from. Most tests call processImage directly with a component
 * list built by frameComponents; the algorithm caches a remapper per acquisition, seen through
 * remapper(). Others run compute over a whole set, drive processImage from several threads, or
 * probe createCompatible for which inputs yield an algorithm or a stream executor.
 */
#include "beamforming/ChannelDataRemappingAlgorithm.h"

#include "acquisition/ChannelDataHelpers.h"
#include "gpu/MapChannelsAndTranspose.h"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"
#include "tests/gpu/ChannelMappingScene.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace Valdoran::US {
namespace {

using Layout = ChannelDataLayout;
using Test::codedFrame;
using Test::codeOf;
using Test::mappedAcquisition;
using Test::moduloChannels;

/// The component list of a frame: its acquisition, a layout when given, and
/// a geometry and metadata that the remapping must carry over.
DataComponentList frameComponents(FrameAcquisition const& acquisition, Layout const* layout = nullptr) {
  // The list holds the acquisition, the layout only when one is passed, a linear frame geometry
  // and metadata with 17 scan lines, so it has three components without a layout and four with
  // one.
  DataComponentList list;
  list.add(std::make_unique<FrameAcquisition>(acquisition));
  if (layout) list.add(std::make_unique<Layout>(*layout));
  list.add(std::make_unique<FrameGeometryMetadata>(std::make_unique<FrameGeometryLinear>()));
  auto metadata = std::make_unique<UltrasoundMetadata>();
  metadata->setNumScanlines(17);
  list.add(std::move(metadata));
  return list;
}

/// A channel-data set of `frames` frames of 8 channels, 5 samples and 3 events.
std::unique_ptr<SharedImageSet> channelDataSet(int frames, FrameAcquisition const& acquisition) {
  // Each frame gets its own copy of the components, so a test can clear or replace one frame's
  // list without touching the others.
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(ChannelDataModality);
  for (int i = 0; i < frames; ++i) {
    auto frame = codedFrame<float>(8, 5, 3, Layout());
    frame->setModality(ChannelDataModality);
    set->add(frame);
    set->elementwiseComponents().components(static_cast<std::size_t>(i)) = frameComponents(acquisition);
  }
  return set;
}

// at() throws for an event index past the acquisition's events instead of reading out of range.
std::vector<int> const& mappingOf(DataComponentList const& list, std::size_t event) {
  return list.get<FrameAcquisition>()->events().at(event).receive.elementToChannelMapping;
}

// Rotation by first modulo n, e.g. rotation(70, 64) starts at 70 % 64 = 6, runs 7 .. 63, wraps to
// 0 and ends at 5, matching the front and back checked below.
std::vector<int> rotation(int first, int n) {
  std::vector<int> out;
  for (int k = 0; k < n; ++k) out.push_back((first + k) % n);
  return out;
}

// The algorithm is built on a one-frame, 8-channel set, but processImage takes its frame and
// acquisition per call, so the fixture's 128-channel acquisition and the set need not agree.
class ChannelDataRemappingAlgorithmTest : public ::testing::Test {
 protected:
  // Aperture 70..133 recorded by channel element mod 128, on 128-channel frames.
  FrameAcquisition acquisition = mappedAcquisition(3, 70, 133, moduloChannels(128));
  std::unique_ptr<SharedImageSet> set = channelDataSet(1, mappedAcquisition(3, 0, 7, moduloChannels(8)));
  ChannelDataRemappingAlgorithm algorithm{set.get()};
};

// The aperture 70..133 has 64 elements, so the remapped mapping is rotation(70, 64) for every
// event.
TEST_F(ChannelDataRemappingAlgorithmTest, RotatesEveryEventsMappingToItsApertureStart) {
  auto const frame = codedFrame<float>(128, 4, 3, Layout());
  auto [image, components] = algorithm.processImage(*frame, frameComponents(acquisition));
  ASSERT_TRUE(image);
  for (std::size_t e = 0; e < 3; ++e) EXPECT_EQ(mappingOf(components, e), rotation(70, 64));
  EXPECT_EQ(mappingOf(components, 0).front(), 6);
  EXPECT_EQ(mappingOf(components, 0).back(), 5);

  // Element 70 + k, read from input channel (70 + k) mod 128, lands in channel (70 + k) mod 64.
  auto const& values = dynamic_cast<TypedImage<float> const&>(*image->mem());
  // For k = 0, element 70 comes from input channel 70 and lands in channel 6; for k = 60, element
  // 130 comes from input channel 2 and lands in channel 2.
  for (int k = 0; k < 64; ++k) ASSERT_EQ(values.at((70 + k) % 64, 2, 1), codeOf((70 + k) % 128, 2, 1));

  // Everything but the mappings stays the input's.
  FrameAcquisition expected = acquisition;
  for (auto& event : expected.events()) event.receive.elementToChannelMapping = rotation(70, 64);
  // The whole acquisition is compared, so any other field changed by the remapping would fail
  // here.
  EXPECT_TRUE(*components.get<FrameAcquisition>() == expected);
}

// With the reversed mapping 15 - element, output channel 0 (element 0) must hold input channel
// 15's sample; a start at 0 gives rotation(0, 16), the identity mapping.
TEST_F(ChannelDataRemappingAlgorithmTest, ApertureStartingAtZeroGivesTheIdentity) {
  auto const acq = mappedAcquisition(2, 0, 15, [](int element) { return 15 - element; });
  auto const frame = codedFrame<short>(16, 4, 2, Layout());
  auto [image, components] = algorithm.processImage(*frame, frameComponents(acq));
  ASSERT_TRUE(image);
  EXPECT_EQ(mappingOf(components, 1), rotation(0, 16));
  auto const& values = dynamic_cast<TypedImage<short> const&>(*image->mem());
  EXPECT_EQ(values.at(0, 3, 1), codeOf(15, 3, 1));
}

// The input is laid out fast time first; the output comes back with the default layout component,
// keeps the other three components and lives on the device as a CUDA buffer.
TEST_F(ChannelDataRemappingAlgorithmTest, OutputFrameKeepsItsComponentsWithTheDefaultLayout) {
  Layout const fastTimeFirst(Layout::FastTime, Layout::Channels, Layout::SlowTime);
  auto const frame = codedFrame<float>(128, 6, 3, fastTimeFirst);
  frame->setModality(ChannelDataModality);
  auto [image, components] = algorithm.processImage(*frame, frameComponents(acquisition, &fastTimeFirst));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->descriptor().dimensions(), Eigen::Vector3i(128, 6, 3));
  EXPECT_EQ(image->modality(), ChannelDataModality);
  EXPECT_TRUE(image->currentRepresentation<CUDA::DeviceBufferImage>());
  ASSERT_EQ(components.size(), 4u);
  EXPECT_EQ(*components.get<Layout>(), Layout());
  ASSERT_TRUE(components.get<FrameGeometryMetadata>());
  EXPECT_TRUE(components.get<FrameGeometryMetadata>()->frameGeometry());
  EXPECT_EQ(components.get<UltrasoundMetadata>()->numScanlines(), 17);
  auto const& values = dynamic_cast<TypedImage<float> const&>(*image->mem());
  // Element 73 is read from input channel 73 and written to channel 73 % 64 = 9.
  EXPECT_EQ(values.at((70 + 3) % 64, 5, 2), codeOf((70 + 3) % 128, 5, 2));
}

TEST_F(ChannelDataRemappingAlgorithmTest, RefusesAcquisitionsItCannotRemap) {
  auto const frame = codedFrame<float>(8, 4, 2, Layout());
  // Event 1 gets aperture 0..64 (65 elements) while event 0 keeps 64, so the events disagree on
  // their channel count.
  auto uneven = mappedAcquisition(2, 0, 63, moduloChannels(64));
  uneven.events()[1].receive.apertureLast = 64;
  uneven.events()[1].receive.elementToChannelMapping.push_back(0);
  auto empty = mappedAcquisition(2, 0, 7, moduloChannels(8));
  empty.events().clear();
  struct Case {
    FrameAcquisition acquisition;
    char const* message;
  };
  // Both acquisitions must throw std::runtime_error with exactly this text; returning normally is
  // reported as a failure.
  for (auto const& c : {Case{uneven, "Input FrameAcquisition has events with different number of receiving channels"},
                        Case{empty, "Input FrameAcquisition has no events"}}) {
    try {
      algorithm.processImage(*frame, frameComponents(c.acquisition));
      ADD_FAILURE() << "no exception for: " << c.message;
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  // A component list without an acquisition is not an exception: it yields a null image, an empty
  // list and a logged error.
  Log::Capture log;
  auto [image, components] = algorithm.processImage(*frame, DataComponentList());
  EXPECT_FALSE(image);
  EXPECT_TRUE(components.empty());
  EXPECT_TRUE(log.contains(Log::Error, "Input image does not represent channel data", "ChannelDataRemappingAlgorithm"));
}

// A second frame of an equal acquisition reuses the same remapper; changing only one event's
// endTime is enough to count as a new acquisition and build another.
TEST_F(ChannelDataRemappingAlgorithmTest, BuildsTheRemapperOncePerAcquisition) {
  auto const frame = codedFrame<float>(128, 4, 3, Layout());
  algorithm.processImage(*frame, frameComponents(acquisition));
  auto const first = algorithm.remapper();
  ASSERT_TRUE(first);
  algorithm.processImage(*frame, frameComponents(acquisition));
  EXPECT_EQ(algorithm.remapper(), first);

  auto other = acquisition;
  other.events()[2].receive.endTime = 6e-5;
  algorithm.processImage(*frame, frameComponents(other));
  EXPECT_NE(algorithm.remapper(), first);
}

// The cached remapper is only replaced once a new one has been built, so a refused acquisition
// leaves the last good one in place.
TEST_F(ChannelDataRemappingAlgorithmTest, FailedRebuildLeavesThePreviousAcquisitionCached) {
  auto const frame = codedFrame<float>(128, 4, 3, Layout());
  algorithm.processImage(*frame, frameComponents(acquisition));
  auto const good = algorithm.remapper();

  // A mapping shorter than the aperture: the remapper cannot be built for it.
  auto broken = acquisition;
  // Dropping one entry leaves event 1's mapping one element shorter than its 64-element aperture.
  broken.events()[1].receive.elementToChannelMapping.pop_back();
  // Two attempts check that a refused rebuild is tried again for each frame rather than being
  // remembered as the current acquisition.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each frame of the broken acquisition is refused, never mapped with the previous map.
    EXPECT_THROW(algorithm.processImage(*frame, frameComponents(broken)), std::runtime_error) << attempt;
    EXPECT_EQ(algorithm.remapper(), good);
  }

  // The previous acquisition is still the cached one, with its own result components.
  auto [image, components] = algorithm.processImage(*frame, frameComponents(acquisition));
  ASSERT_TRUE(image);
  EXPECT_EQ(algorithm.remapper(), good);
  EXPECT_EQ(mappingOf(components, 1), rotation(70, 64));
}

using ChannelDataRemappingAlgorithmConcurrency = ChannelDataRemappingAlgorithmTest;

// Four threads alternate between two acquisitions with apertures 70..133 and 5..68, so consecutive
// calls keep switching the cached acquisition.
TEST_F(ChannelDataRemappingAlgorithmConcurrency, FramesOfTwoAcquisitionsOnSeveralThreadsEachGetTheirOwnMap) {
  FrameAcquisition const acquisitions[] = {acquisition, mappedAcquisition(3, 5, 68, moduloChannels(128))};
  auto const frame = codedFrame<float>(128, 2, 3, Layout());
  std::vector<std::thread> threads;
  // Failures are counted per thread and compared after joining; each thread writes only its own
  // slot, so the counters need no locking.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        bool const firstAcquisition = (t + i) % 2 == 0;
        auto [image, components] =
            algorithm.processImage(*frame, frameComponents(acquisitions[firstAcquisition ? 0 : 1]));
        int const expectedFirst = firstAcquisition ? 70 : 5;
        auto const& values = dynamic_cast<TypedImage<float> const&>(*image->mem());
        // Element expectedFirst is read from input channel expectedFirst (both below 128) and must
        // land in channel expectedFirst % 64, i.e. 6 or 5.
        if (mappingOf(components, 0) != rotation(expectedFirst, 64) ||
            values.at(expectedFirst % 64, 1, 2) != static_cast<float>(codeOf(expectedFirst, 1, 2)))
          ++wrong[static_cast<std::size_t>(t)];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// compute remaps each frame of the set; with aperture 2..9 and channels mod 8, the mapping is
// rotation(2, 8).
TEST(ChannelDataRemappingAlgorithm, ComputeRemapsEveryFrame) {
  auto const acquisition = mappedAcquisition(3, 2, 9, moduloChannels(8));
  auto set = channelDataSet(3, acquisition);
  ChannelDataRemappingAlgorithm algorithm(set.get());
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), 0);
  auto output = algorithm.takeOutput();
  ASSERT_EQ(output.size(), 1u);
  auto const* result = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 3u);
  EXPECT_TRUE(isChannelData(*result, -1));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mappingOf(result->elementwiseComponents().components(i), 2), rotation(2, 8));
    auto const& values = dynamic_cast<TypedImage<float> const&>(*result->get(static_cast<int>(i))->mem());
    EXPECT_EQ(values.at(2, 4, 2), codeOf(2, 4, 2));  // element 2: input channel 2, output channel 2
    EXPECT_EQ(values.at(0, 4, 2), codeOf(0, 4, 2));  // element 8: input channel 0, output channel 0
  }
  // The output is handed over once; a second takeOutput gets nothing.
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

// A frame without an acquisition makes compute stop with status 1 and a logged error naming the
// frame, without throwing, and nothing already computed is kept.
TEST(ChannelDataRemappingAlgorithm, ComputeStopsAtAFrameWithoutAcquisitionAndKeepsNothing) {
  auto set = channelDataSet(5, mappedAcquisition(3, 0, 7, moduloChannels(8)));
  set->elementwiseComponents().components(2).clear();
  ChannelDataRemappingAlgorithm algorithm(set.get());
  EXPECT_TRUE(algorithm.takeOutput().empty());
  Log::Capture log;
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), 1);
  EXPECT_TRUE(log.contains(Log::Error, "Error while filtering image 2 of 5", "ChannelDataRemappingAlgorithm"));
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

// An acquisition without events is different: the exception leaves compute, yet status is still
// set to 1 and no partial output remains.
TEST(ChannelDataRemappingAlgorithm, ComputeKeepsNothingWhenAFrameThrows) {
  auto acquisition = mappedAcquisition(3, 0, 7, moduloChannels(8));
  auto set = channelDataSet(3, acquisition);
  acquisition.events().clear();
  set->elementwiseComponents().components(1) = frameComponents(acquisition);
  ChannelDataRemappingAlgorithm algorithm(set.get());
  EXPECT_THROW(algorithm.compute(), std::runtime_error);
  EXPECT_EQ(algorithm.status(), 1);
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

// Only a single channel-data set of volume kind (2 or 4) or a volume stream is accepted; 2-D
// kinds, sets without an acquisition, 2-D streams and any input list of two items are refused.
TEST(ChannelDataRemappingAlgorithm, AcceptsChannelDataSetsAndVolumeStreams) {
  auto const acquisition = mappedAcquisition(3, 0, 7, moduloChannels(8));
  auto volumes = channelDataSet(2, acquisition);  // a sequence of volumes: kind 4
  auto volume = channelDataSet(1, acquisition);   // one volume: kind 2
  auto notChannelData = channelDataSet(1, acquisition);
  notChannelData->elementwiseComponents().components(0).clear();
  ASSERT_EQ(volumes->kind(), 4);
  ASSERT_EQ(volume->kind(), 2);

  SharedImageSet flat;  // kind 1: a single 2-D frame
  flat.setModality(ChannelDataModality);
  flat.add(codedFrame<float>(8, 5, 1, Layout()));
  flat.elementwiseComponents().components(0) = frameComponents(acquisition);
  auto flats = channelDataSet(1, acquisition);  // kind 3
  flats->setKind(3);
  ImageStream volumeStream(ImageStream::KindVolume), flatStream(ImageStream::Kind2D);

  struct Case {
    DataList data;
    bool compatible;
  };
  Case const cases[] = {{{volumes.get()}, true},
                        {{volume.get()}, true},
                        {{&flat}, false},
                        {{flats.get()}, false},
                        {{notChannelData.get()}, false},
                        {{&flatStream}, false},
                        {{volume.get(), volumes.get()}, false},
                        {{&volumeStream, volume.get()}, false}};
  for (auto const& c : cases) {
    // With a null output pointer createCompatible only answers; with a pointer it also creates the
    // algorithm, which the caller then owns.
    EXPECT_EQ(ChannelDataRemappingAlgorithm::createCompatible(c.data, nullptr), c.compatible);
    Algorithm* made = nullptr;
    EXPECT_EQ(ChannelDataRemappingAlgorithm::createCompatible(c.data, &made), c.compatible);
    std::unique_ptr<Algorithm> owner(made);
    EXPECT_EQ(made != nullptr, c.compatible);
    if (made) {
      EXPECT_TRUE(dynamic_cast<ChannelDataRemappingAlgorithm*>(made));
    }
  }

  Algorithm* made = nullptr;
  // A volume stream yields a StreamAlgorithmExecutor running the remapping as "Remap Channel
  // Data", non-blocking with a queue of one frame.
  ASSERT_TRUE(ChannelDataRemappingAlgorithm::createCompatible({&volumeStream}, &made));
  std::unique_ptr<Algorithm> owner(made);
  auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(made);
  ASSERT_TRUE(executor);
  EXPECT_EQ(executor->streamAlgorithmName(), "Remap Channel Data");
  EXPECT_FALSE(executor->forceBlocking.value());
  EXPECT_EQ(executor->queueSize.value(), 1);

  // Building the algorithm on a set that is not channel data throws std::invalid_argument rather
  // than failing later.
  EXPECT_THROW(ChannelDataRemappingAlgorithm{notChannelData.get()}, std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::US
