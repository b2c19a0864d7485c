/*
 * Tests MapChannelsAndTranspose, which checks on construction that the input and output
 * acquisitions pair. It then builds an int map indexed by output channel and event, holding the
 * input channel of the element that lands there, or -1. mapAndTranspose gathers a frame's channels
 * through that map and reorders any layout into the default (channels, samples, events) order,
 * writing 0 where no input channel is mapped. Errors come as std::runtime_error from the
 * constructor, and as a null result plus a logged error from mapAndTranspose. The per-thread
 * function is also run directly on the CPU over every output pixel and one thread beyond each
 * axis.
 */
#include "gpu/MapChannelsAndTranspose.h"
#include "gpu/MapChannelsAndTransposeThread.h"

#include "ChannelMappingScene.h"
#include "KernelTestViews.h"

#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace Valdoran::US::GPU {
namespace {

using US::Test::codedFrame;
using US::Test::codeOf;
using US::Test::mappedAcquisition;
using US::Test::moduloChannels;
using Layout = ChannelDataLayout;

// Gives the runtime_error text, or an empty string when the pair is accepted; other exception
// types propagate.
std::string constructionError(FrameAcquisition const& input, FrameAcquisition const& output) {
  try {
    MapChannelsAndTranspose remapper(input, output);
  } catch (std::runtime_error const& e) {
    return e.what();
  }
  return "";
}

// Throws std::logic_error when the output's element type is not T, so a wrong type fails the test
// with a message rather than a null dereference.
template <typename T>
TypedImage<T> const& pixels(SharedImage& image) {
  auto const* typed = dynamic_cast<TypedImage<T> const*>(image.mem());
  if (!typed) throw std::logic_error("unexpected element type");
  return *typed;
}

// Copies the map to host memory; the reference cast throws std::bad_cast if it is not int.
TypedImage<int> channelMapOf(MapChannelsAndTranspose const& remapper) {
  auto memory = remapper.channelMap().toMem();
  return dynamic_cast<TypedImage<int>&>(*memory);
}

TEST(MapChannelsAndTranspose, RefusesAcquisitionsThatDoNotPair) {
  // Three events over elements 0 to 7 mapped onto 8 channels; each case changes copies of it.
  auto const base = mappedAcquisition(3, 0, 7, moduloChannels(8));
  struct Case {
    char const* what;
    std::function<void(FrameAcquisition& in, FrameAcquisition& out)> change;
    std::string message;
  };
  std::string const noMatch = "Input and output FrameAcquisition do not match";
  Case const cases[] = {
      {"transducer", [](auto&, auto& out) { out.transducer() = Transducer::createLinear(128, 0.3); }, noMatch},
      {"event count", [](auto&, auto& out) { out.events().pop_back(); }, noMatch},
      {"both empty",
       [](auto& in, auto& out) {
         in.events().clear();
         out.events().clear();
       },
       "Empty input FrameAcquisition"},
      {"transmit", [](auto&, auto& out) { out.events()[1].transmit.pulseFrequency = 3e6; }, noMatch},
      {"end time", [](auto&, auto& out) { out.events()[2].receive.endTime = 6e-5; }, noMatch},
      {"NaN start time in both",
       [](auto& in, auto& out) {
         // Identical NaN start times in both still count as a mismatch, since NaN compares unequal
         // to itself.
         in.events()[0].receive.startTime = std::numeric_limits<double>::quiet_NaN();
         out.events()[0].receive.startTime = std::numeric_limits<double>::quiet_NaN();
       },
       noMatch},
      {"aperture", [](auto&, auto& out) { out.events()[1].receive.apertureFirst = 1; }, noMatch},
      {"wider second event",
       [](auto& in, auto& out) {
         // Widening event 1 to 9 elements in both acquisitions, so the two still pair, is refused
         // because the events' receive channel counts differ.
         for (auto* acq : {&in, &out}) {
           acq->events()[1].receive.apertureLast = 8;
           acq->events()[1].receive.elementToChannelMapping.push_back(0);
         }
       },
       "Inconsistent receive channels across output FrameAcquisition"},
      {"short input mapping", [](auto& in, auto&) { in.events()[2].receive.elementToChannelMapping.pop_back(); },
       "Element-to-channel mapping of event 2 does not hold 8 channels, one per receive element"},
      {"long output mapping", [](auto&, auto& out) { out.events()[0].receive.elementToChannelMapping.push_back(0); },
       "Element-to-channel mapping of event 0 does not hold 8 channels, one per receive element"},
      {"output channel n", [](auto&, auto& out) { out.events()[1].receive.elementToChannelMapping[3] = 8; },
       "Output FrameAcquisition maps an element of event 1 to channel 8, outside 0 to 7"},
      {"negative output channel", [](auto&, auto& out) { out.events()[1].receive.elementToChannelMapping[0] = -1; },
       "Output FrameAcquisition maps an element of event 1 to channel -1, outside 0 to 7"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    FrameAcquisition in = base;
    FrameAcquisition out = base;
    c.change(in, out);
    EXPECT_EQ(constructionError(in, out), c.message);
  }
  // The unchanged pair constructs without error.
  EXPECT_EQ(constructionError(base, base), "");
}

TEST(MapChannelsAndTranspose, MapsEachOutputChannelToTheInputChannelOfItsElement) {
  // Aperture 70..133: input channel element mod 128, output channel element mod 64.
  MapChannelsAndTranspose remapper(mappedAcquisition(4, 70, 133, moduloChannels(128)),
                                   mappedAcquisition(4, 70, 133, moduloChannels(64)));
  TypedImage<int> const map = channelMapOf(remapper);
  ASSERT_EQ(map.descriptor().dimensions(), Eigen::Vector3i(64, 4, 1));
  for (int e = 0; e < 4; ++e)
    for (int k = 0; k < 64; ++k) EXPECT_EQ(map.at((70 + k) % 64, e), (70 + k) % 128);
  EXPECT_EQ(map.at(6, 0), 70);
}

TEST(MapChannelsAndTranspose, ChannelsNoElementLandsInStayUnmapped) {
  // Every element of the output goes to channel 0 or 1: the others are unmapped.
  MapChannelsAndTranspose remapper(mappedAcquisition(2, 0, 5, moduloChannels(6)),
                                   mappedAcquisition(2, 0, 5, moduloChannels(2)));
  TypedImage<int> const map = channelMapOf(remapper);
  for (int e = 0; e < 2; ++e) {
    // Elements 0, 2 and 4 all land on output channel 0, and the map holds 4, the input channel of
    // the highest of them; channel 1 likewise holds 5.
    EXPECT_EQ(map.at(0, e), 4);
    EXPECT_EQ(map.at(1, e), 5);
    for (int c = 2; c < 6; ++c) EXPECT_EQ(map.at(c, e), -1);
  }

  auto const frame = codedFrame<float>(6, 3, 2, Layout());
  auto out = remapper.mapAndTranspose(*frame, Layout());
  ASSERT_TRUE(out);
  auto const& values = pixels<float>(*out);
  for (int c = 2; c < 6; ++c) EXPECT_EQ(values.at(c, 1, 1), 0.0f);
  // Output channel 0 of sample 1, event 1 carries input channel 4's value.
  EXPECT_EQ(values.at(0, 1, 1), codeOf(4, 1, 1));
}

TEST(MapChannelsAndTranspose, TransposesEveryLayoutIntoTheDefaultOne) {
  int const channels = 5, samples = 7, events = 3;
  auto const acquisition = mappedAcquisition(events, 0, channels - 1, moduloChannels(channels));
  MapChannelsAndTranspose remapper(acquisition, acquisition);
  for (Layout const& layout : US::Test::everyLayout()) {
    SCOPED_TRACE(testing::Message() << layout.axisSemantics(0) << layout.axisSemantics(1) << layout.axisSemantics(2));
    // A short frame holding each sample's own code, laid out in the current layout; every output
    // sample must equal the code of its (channel, sample, event).
    auto const frame = codedFrame<short>(channels, samples, events, layout);
    auto out = remapper.mapAndTranspose(*frame, layout);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->currentRepresentation<CUDA::DeviceBufferImage>());
    ImageDescriptor const d = out->descriptor();
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(channels, samples, events));
    EXPECT_EQ(d.pixelType(), PixelType::Short);
    EXPECT_EQ(d.spacing(), Eigen::Vector3d(0.1, 0.2, 0.3));  // the spacing is not permuted
    auto const& values = pixels<short>(*out);
    for (int e = 0; e < events; ++e)
      for (int s = 0; s < samples; ++s)
        for (int c = 0; c < channels; ++c) ASSERT_EQ(values.at(c, s, e), codeOf(c, s, e)) << c << "," << s << "," << e;
  }
}

TEST(MapChannelsAndTranspose, RemapsFastTimeFirstFrames) {
  // Frames of (2000, 64, 10) in (FastTime, Channels, SlowTime) become (64, 2000, 10).
  auto const in = mappedAcquisition(10, 70, 133, moduloChannels(128));
  auto const out = mappedAcquisition(10, 70, 133, moduloChannels(64));
  MapChannelsAndTranspose remapper(in, out);
  Layout const layout(Layout::FastTime, Layout::Channels, Layout::SlowTime);
  // The frame has 128 channels, 2000 samples and 10 events, stored fast time first.
  auto const frame = codedFrame<float>(128, 2000, 10, layout);
  auto result = remapper.mapAndTranspose(*frame, layout);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->descriptor().dimensions(), Eigen::Vector3i(128, 2000, 10));
  auto const& values = pixels<float>(*result);
  for (int e : {0, 9})
    for (int s : {0, 1234, 1999}) {
      // Only the 64 mapped columns carry input values, each from input channel (70 + k) % 128.
      for (int k = 0; k < 64; ++k) ASSERT_EQ(values.at((70 + k) % 64, s, e), codeOf((70 + k) % 128, s, e));
      // Channels beyond the map stay 0; the output keeps the input's 128 channels.
      for (int c = 64; c < 128; ++c) ASSERT_EQ(values.at(c, s, e), 0.0f);
    }
}

template <typename T>
void expectTwoComponentCopy() {
  auto const acquisition = mappedAcquisition(2, 0, 3, moduloChannels(4));
  MapChannelsAndTranspose remapper(acquisition, acquisition);
  // The frame has more channels and events than the 4-by-2 map covers. Pixels inside the map are
  // copied, and those outside it are 0, for both components.
  auto const frame = codedFrame<T>(6, 3, 3, Layout(), 2);  // 6 channels, 3 events: more than the map
  auto out = remapper.mapAndTranspose(*frame, Layout());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->descriptor().channels(), 2);
  auto const& values = pixels<T>(*out);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(values.at(3, 2, 1, k), codeOf(3, 2, 1, k));
    EXPECT_EQ(values.at(4, 0, 0, k), T(0));  // channel beyond the map
    EXPECT_EQ(values.at(1, 0, 2, k), T(0));  // event beyond the map
  }
}

TEST(MapChannelsAndTranspose, CopiesBothComponentsOfDualChannelFrames) {
  expectTwoComponentCopy<float>();
  expectTwoComponentCopy<short>();
}

TEST(MapChannelsAndTranspose, RefusesFramesItCannotMap) {
  auto const acquisition = mappedAcquisition(2, 0, 3, moduloChannels(4));
  MapChannelsAndTranspose remapper(acquisition, acquisition);
  struct Case {
    PixelType type;
    int channels;
    Layout layout;
    char const* message;
  };
  // Three float channels, an unsupported pixel type, and a layout naming Channels twice are each
  // refused.
  Case const cases[] = {
      {PixelType::Float, 3, Layout(), "Only single or dual channel images are supported"},
      {PixelType::UChar, 3, Layout(), "Unsupported pixel type"},
      {PixelType::UShort, 1, Layout(), "Unsupported pixel type"},
      {PixelType::Float, 1, Layout(Layout::Channels, Layout::Channels, Layout::SlowTime),
       "Channel-data layout is not a permutation of channels, fast time and slow time"},
  };
  for (auto const& c : cases) {
    // A capture made per case, so each case checks only its own logged error.
    Log::Capture log;
    SharedImage frame(ImageDescriptor(c.type, Eigen::Vector3i(4, 3, 2), c.channels));
    EXPECT_EQ(remapper.mapAndTranspose(frame, c.layout), nullptr);
    EXPECT_TRUE(log.contains(Log::Error, c.message, "MapChannelsAndTranspose")) << c.message;
  }
}

TEST(MapChannelsAndTransposeThread, GivesZeroForMapEntriesOutsideTheInput) {
  auto input = GPU::Test::makeImage<float>(3, 2, 1);
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 2; ++s) input.at(c, s) = static_cast<float>(codeOf(c, s, 0));
  auto map = GPU::Test::makeImage<int>(4, 1, 1);
  // Input channel 2 is copied to column 0 and channel 0 to column 3. Entry 3 is not below the
  // input's 3 channels, and entry -1 is unmapped; both give 0.
  int const entries[] = {2, 3, -1, 0};  // 3 is not below the input's channel count
  for (int c = 0; c < 4; ++c) map.at(c, 0) = entries[c];
  auto output = GPU::Test::makeImage<float>(5, 2, 1);
  // Filling with -7 shows that every output pixel is written, including the zeros.
  std::fill(output.pointer(), output.pointer() + output.size(), -7.0f);

  GPU::Test::runEveryThread(output.descriptor(), [&](uint3 thread) {
    mapChannelsAndTransposeThread<float>(thread, GPU::Test::viewOf(input), GPU::Test::viewOf(output),
                                         GPU::Test::viewOf(map), 0, 1, 2);
  });
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(output.at(0, s), codeOf(2, s, 0));
    EXPECT_EQ(output.at(1, s), 0.0f);
    EXPECT_EQ(output.at(2, s), 0.0f);
    EXPECT_EQ(output.at(3, s), codeOf(0, s, 0));
    // Column 4 lies past the map's width of 4.
    EXPECT_EQ(output.at(4, s), 0.0f);  // beyond the map's width
  }
}

}  // namespace
}  // namespace Valdoran::US::GPU
