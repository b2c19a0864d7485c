/*
 * Tests the beamformed values at the edges: which elements form the aperture, window weights,
 * sample interpolation and its range, IQ phase rotation, 16-bit rounding and saturation, unknown
 * types, and voxels that no event reaches. BeamformingEdges::run builds the beamformer from the
 * events, fills a channel-data frame through a callback, writes one map pixel per point with x in
 * channel 0 and depth in channel 1, and returns the beamformed image with one column per point.
 * Tests then read single pixels through value and compare them with numbers worked out from the
 * aperture rule, the window or the delay.
 */
#include "BeamformingScene.h"

#include "host/core/Log.h"
#include "host/cuda/Device.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/image/IntensityMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

// Used both as a map position that lies nowhere and to check float invalid voxels.
float const kNaN = std::numeric_limits<float>::quiet_NaN();

/// One point per output pixel, beamformed with configurable events.
class BeamformingEdges : public ::testing::Test {
 protected:
  /// Runs the beamformer for `points` (one output column each, one row), on
  /// a frame of `samples` samples filled by `fill(channel, sample, event)`.
  template <typename Fill>
  std::shared_ptr<SharedImage> run(Transducer const& transducer, std::vector<PulseEchoEvent> const& events,
                                   std::vector<Eigen::Vector2d> const& points, BeamformerType type, bool coherent,
                                   Fill fill, PixelType pixelType = PixelType::Float, bool iq = false,
                                   double scaling = 1.0, int slices = 1, int channels = 128, int samples = 64) {
    FrameAcquisition const acquisition(transducer, events);
    Beamforming const beamformer(acquisition);
    // EXPECT rather than ASSERT because the helper returns a value; an invalid setup still goes on
    // to beamform.
    EXPECT_TRUE(beamformer.isValid());
    ChannelData data(ChannelDataLayout(), channels, samples, static_cast<int>(events.size()));
    for (int e = 0; e < data.events; ++e)
      for (int s = 0; s < samples; ++s)
        for (int c = 0; c < channels; ++c) {
          // Each sample holds two values; the pair from fill goes to components 0 and 1, and
          // image() converts the frame to the requested pixel type and IQ form.
          std::pair<float, float> const v = fill(c, s, e);
          data.at(c, s, e, 0) = v.first;
          data.at(c, s, e, 1) = v.second;
        }
    auto frame = data.image(pixelType, iq);
    // Two channels per map pixel: the point's x and its depth.
    auto map = std::make_shared<TypedImage<float>>(
        ImageDescriptor(PixelType::Float, {static_cast<int>(points.size()), 1, 1}, 2));
    for (std::size_t i = 0; i < points.size(); ++i) {
      map->at(static_cast<int>(i), 0, 0, 0) = static_cast<float>(points[i].x());
      map->at(static_cast<int>(i), 0, 0, 1) = static_cast<float>(points[i].y());
    }
    SharedImage mapImage{std::shared_ptr<MemImage>(map)};
    // Two output channels for IQ, one otherwise; slices sets the third dimension.
    FrameGeometryLinear const geometry =
        prescanGeometry(pixelType, iq ? 2 : 1, {static_cast<int>(points.size()), 1, slices});
    return beamformer.beamform(*frame, ChannelDataLayout(), geometry, mapImage, 1.0, scaling, type, coherent);
  }

  // For debug outputs, which report aperture indices rather than sample values.
  static std::pair<float, float> zero(int, int, int) { return {0.0f, 0.0f}; }

  // The map has one row, so y is always 0.
  static double value(SharedImage& image, int x, int z = 0, int c = 0) { return image.mem()->valueAsDouble(x, 0, z, c); }

  /// A plane wave straight down from the whole array, received on elements
  /// first .. last with channel = element.
  static PulseEchoEvent planeWave(Transducer const& transducer, int first, int last) {
    PulseEchoEvent event = withTiming(
        PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, 0.0, transducer.numElements(), 1), 0.0);
    event.receive.apertureFirst = first;
    event.receive.apertureLast = last;
    event.receive.elementToChannelMapping.clear();
    // Channel equals element, so fill callbacks can select an element by channel number.
    for (int k = first; k <= last; ++k) event.receive.elementToChannelMapping.push_back(k);
    return event;
  }

  Transducer const m_linear = Transducer::createLinear(128, 0.3);
};

TEST_F(BeamformingEdges, DebugOutputsGiveTheApertureAroundTheNearestElement) {
  std::vector<PulseEchoEvent> const full(3, planeWave(m_linear, 0, 127));
  // At depth 30 the half aperture is round(30 / 0.3) / 2 = 50, so around element 63 it runs from
  // 13 to 113: 101 elements.
  Eigen::Vector2d const point(0.0, 30.0);  // elements 63 and 64 are equally near: the lower wins
  auto size = run(m_linear, full, {point}, BeamformerType::DebugApertureSize, true, zero);
  auto start = run(m_linear, full, {point}, BeamformerType::DebugApertureStart, true, zero);
  auto end = run(m_linear, full, {point}, BeamformerType::DebugApertureEnd, false, zero, PixelType::Float, false, 1.0, 3);
  auto sizes = run(m_linear, full, {point}, BeamformerType::DebugApertureSize, false, zero, PixelType::Float, false, 1.0, 3);
  ASSERT_TRUE(size && start && end && sizes);
  // Coherent sums the debug value over the three events, 3 * 101 and 3 * 13; per-event slices give
  // each event's own value.
  EXPECT_EQ(value(*size, 0), 303.0) << "three events of 101 elements, summed";
  EXPECT_EQ(value(*start, 0), 39.0) << "13 per event";
  for (int z = 0; z < 3; ++z) {
    EXPECT_EQ(value(*end, 0, z), 113.0);
    EXPECT_EQ(value(*sizes, 0, z), 101.0);
  }

  std::vector<PulseEchoEvent> const upper{planeWave(m_linear, 64, 127)};
  auto upperStart = run(m_linear, upper, {point}, BeamformerType::DebugApertureStart, true, zero);
  auto upperEnd = run(m_linear, upper, {point}, BeamformerType::DebugApertureEnd, true, zero);
  // With elements 64..127 received, the nearest received element is 64, so the aperture runs from
  // 64 to 64 + 50 = 114.
  EXPECT_EQ(value(*upperStart, 0), 64.0);
  EXPECT_EQ(value(*upperEnd, 0), 114.0);
}

TEST_F(BeamformingEdges, NaNPositionIsInvalidForWeightsAndAOneElementApertureForDebugOutputs) {
  std::vector<PulseEchoEvent> const events{planeWave(m_linear, 20, 90)};
  Eigen::Vector2d const nowhere(kNaN, kNaN);
  auto ones = [](int, int, int) { return std::make_pair(1.0f, 0.0f); };
  auto weighted = run(m_linear, events, {nowhere}, BeamformerType::HammingDas, true, ones);
  auto weighted16 = run(m_linear, events, {nowhere}, BeamformerType::UnweightedDas, true, ones, PixelType::Short);
  auto size = run(m_linear, events, {nowhere}, BeamformerType::DebugApertureSize, true, ones);
  auto start = run(m_linear, events, {nowhere}, BeamformerType::DebugApertureStart, true, ones);
  auto end = run(m_linear, events, {nowhere}, BeamformerType::DebugApertureEnd, true, ones);
  // Weighted outputs mark the voxel invalid: NaN for Float, -32768 for Short.
  EXPECT_TRUE(std::isnan(value(*weighted, 0)));
  EXPECT_EQ(value(*weighted16, 0), -32768.0);
  // Debug outputs instead report a one-element aperture at the first receive element, 20.
  EXPECT_EQ(value(*size, 0), 1.0);
  EXPECT_EQ(value(*start, 0), 20.0);
  EXPECT_EQ(value(*end, 0), 20.0);
}

TEST_F(BeamformingEdges, WindowsWeighTheElementsOfTheAperture) {
  // A point under element 0, the first receive element: the aperture runs
  // from it to h elements further, h = round(depth / 0.3) / 2.
  Eigen::Vector3d const element0 = m_linear.elementPositions()[0];
  struct Window {
    BeamformerType type;
    double depth;
    std::vector<double> weights;
  };
  // Depth 2.0 gives round(6.67) = 7, halved to 3: elements 0..3, four weights. Depth 4.3 gives 14
  // / 2 = 7: elements 0..7. Depth 0.1 gives 0: element 0 alone.
  std::vector<Window> const windows = {
      {BeamformerType::HammingDas, 2.0, {0.08, 0.54, 1.0, 0.54}},
      {BeamformerType::TukeyDas, 4.3, {0.0, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5}},
      {BeamformerType::HammingDas, 0.1, {0.08}},
      {BeamformerType::TukeyDas, 0.1, {0.0}},
      {BeamformerType::UnweightedDas, 2.0, {1.0, 1.0, 1.0, 1.0}},
  };
  std::vector<PulseEchoEvent> const events{planeWave(m_linear, 0, 127)};
  for (auto const& window : windows) {
    for (int j = 0; j < static_cast<int>(window.weights.size()); ++j) {
      // Only channel j holds data, a constant 1, so the pixel equals the weight of element j.
      auto only = [j](int channel, int, int) { return std::make_pair(channel == j ? 1.0f : 0.0f, 0.0f); };
      auto image = run(m_linear, events, {{element0.x(), window.depth}}, window.type, true, only, PixelType::Float,
                       false, 1.0, 1, 128, 256);
      ASSERT_TRUE(image);
      EXPECT_NEAR(value(*image, 0), window.weights[static_cast<std::size_t>(j)], 1e-5)
          << "window " << static_cast<int>(window.type) << ", element " << j << " of " << window.weights.size();
    }
  }
}

TEST_F(BeamformingEdges, SampleIndexMustLieBeforeTheLastSample) {
  // One element at the origin, c = 1 mm/s, fs = 1 Hz: a point at depth 2 has
  // the delay 4 s, so s = 4 - startTime exactly.
  Transducer const single = Transducer::createLinear(1, 0.3);
  auto event = [&](double startTime) {
    PulseEchoEvent e = planeWave(single, 0, 0);
    e.transmit.speedOfSound = 1.0;
    e.receive.samplingFrequency = 1.0;
    e.receive.startTime = startTime;
    return std::vector<PulseEchoEvent>{e};
  };
  auto ramp = [](int, int sample, int) { return std::make_pair(static_cast<float>(sample * sample), 0.0f); };
  auto at = [&](double startTime) {
    return value(*run(single, event(startTime), {{0.0, 2.0}}, BeamformerType::UnweightedDas, true, ramp,
                      PixelType::Float, false, 1.0, 1, 1, 8),
                 0);
  };
  // startTime -3 gives s = 4 + 3 = 7, the last of 8 samples, which leaves nothing to interpolate
  // with.
  EXPECT_TRUE(std::isnan(at(-3.0))) << "s = 7 = Ns - 1 reads past the frame";
  // s = 6.5 averages samples 6 and 7, 36 and 49, giving 42.5.
  EXPECT_EQ(at(-2.5), 0.5 * 36 + 0.5 * 49) << "s = 6.5 reads the last two samples";
  // s just below 0 is out of range; s = 0 reads sample 0, which holds 0.
  EXPECT_TRUE(std::isnan(at(4.0001)));
  EXPECT_EQ(at(4.0), 0.0);
}

TEST_F(BeamformingEdges, IqSamplesAreRotatedByTheirDelay) {
  std::vector<PulseEchoEvent> const events{planeWave(m_linear, 0, 127)};
  Eigen::Vector3d const element = m_linear.elementPositions()[40];
  double const depth = 3.0;
  // Only element 40 (the aperture's centre) holds data: (1, 0) everywhere.
  auto only = [](int channel, int, int) { return std::make_pair(channel == 40 ? 1.0f : 0.0f, 0.0f); };
  auto image = run(m_linear, events, {{element.x(), depth}}, BeamformerType::UnweightedDas, true, only,
                   PixelType::Float, true, 1.0, 1, 128, 256);
  ASSERT_TRUE(image);
  // Round-trip time to depth 3 and back is 2 * depth / c; the IQ sample (1, 0) is rotated by the
  // pulse frequency's phase over that time.
  double const phase = 2.0 * M_PI * kPulseFrequency * 2.0 * depth / kSpeedOfSound;
  EXPECT_NEAR(value(*image, 0, 0, 0), std::cos(phase), 2e-4);
  EXPECT_NEAR(value(*image, 0, 0, 1), std::sin(phase), 2e-4);
}

TEST_F(BeamformingEdges, SixteenBitOutputRoundsAwayFromZeroAndSaturates) {
  std::vector<PulseEchoEvent> const events{planeWave(m_linear, 0, 127)};
  Eigen::Vector2d const nowhere(kNaN, kNaN);  // aperture size 1
  // The aperture size 1 times the scaling: 2.5 rounds to 3 and -2.5 to -3, away from zero; large
  // values saturate at 32767 and -32767, never reaching the -32768 of invalid voxels.
  for (auto [scaling, expected] : {std::pair{2.5, 3.0}, {-2.5, -3.0}, {40000.0, 32767.0}, {-40000.0, -32767.0},
                                   {std::numeric_limits<double>::infinity(), 32767.0}}) {
    auto image = run(m_linear, events, {nowhere}, BeamformerType::DebugApertureSize, true, zero, PixelType::Short,
                     false, scaling);
    ASSERT_TRUE(image);
    EXPECT_EQ(value(*image, 0), expected) << scaling;
  }
}

TEST_F(BeamformingEdges, TypesBeyondTheListWeighEverySampleByOne) {
  std::vector<PulseEchoEvent> const events{planeWave(m_linear, 0, 127)};
  auto wave = [](int channel, int sample, int) {
    return std::make_pair(std::sin(0.3f * static_cast<float>(sample) + 0.1f * static_cast<float>(channel)),
                          std::cos(0.2f * static_cast<float>(sample)));
  };
  // Points at different depths and across the array, so apertures and delays differ between them.
  std::vector<Eigen::Vector2d> const points{{-3.0, 2.0}, {0.0, 4.5}, {5.0, 3.0}, {-18.0, 1.5}};
  for (bool iq : {false, true}) {
    auto const unweighted = run(m_linear, events, points, BeamformerType::UnweightedDas, true, wave, PixelType::Float,
                                iq, 1.0, 1, 128, 256);
    ASSERT_TRUE(unweighted);
    // 6, -1 and 1000 are outside the listed types; they must match the unweighted result exactly,
    // with no warning logged and no NaN.
    for (int type : {6, -1, 1000}) {
      Log::Capture log(Log::Warning);
      auto const image = run(m_linear, events, points, static_cast<BeamformerType>(type), true, wave,
                             PixelType::Float, iq, 1.0, 1, 128, 256);
      ASSERT_TRUE(image) << "type " << type;
      EXPECT_EQ(log.count(), 0u) << "type " << type;
      for (int x = 0; x < static_cast<int>(points.size()); ++x)
        for (int c = 0; c < (iq ? 2 : 1); ++c) {
          EXPECT_FALSE(std::isnan(value(*image, x, 0, c))) << "type " << type << ", point " << x;
          EXPECT_EQ(value(*image, x, 0, c), value(*unweighted, x, 0, c)) << "type " << type << ", point " << x;
        }
    }
  }
}

TEST_F(BeamformingEdges, UnknownEventTypeGivesInvalidVoxels) {
  PulseEchoEvent event = planeWave(m_linear, 0, 127);
  // Event type 3 gives every voxel the invalid value, in both IQ components of the 16-bit output.
  event.transmit.eventType = static_cast<EventType>(3);
  auto ones = [](int, int, int) { return std::make_pair(1.0f, 1.0f); };
  auto image = run(m_linear, {event}, {{0.0, 5.0}}, BeamformerType::TukeyDas, true, ones);
  auto image16 = run(m_linear, {event}, {{0.0, 5.0}}, BeamformerType::TukeyDas, true, ones, PixelType::Short, true);
  EXPECT_TRUE(std::isnan(value(*image, 0)));
  EXPECT_EQ(value(*image16, 0, 0, 0), -32768.0);
  EXPECT_EQ(value(*image16, 0, 0, 1), -32768.0);
}

TEST_F(BeamformingEdges, VoxelsWithoutAnEventHoldTheInvalidValue) {
  // Two events, but four slices (one per event) or four scan lines.
  std::vector<PulseEchoEvent> const twoPlaneWaves(2, planeWave(m_linear, 0, 127));
  auto ones = [](int, int, int) { return std::make_pair(1.0f, 0.0f); };
  std::vector<Eigen::Vector2d> const points(3, Eigen::Vector2d(0.0, 2.0));
  // Four per-event slices from two events: slices 2 and 3 have no event and hold NaN or -32768.
  auto slices = run(m_linear, twoPlaneWaves, points, BeamformerType::UnweightedDas, false, ones, PixelType::Float,
                    false, 1.0, 4);
  auto slices16 = run(m_linear, twoPlaneWaves, points, BeamformerType::UnweightedDas, false, ones, PixelType::Short,
                      false, 1.0, 4);
  ASSERT_TRUE(slices && slices16);
  for (int x = 0; x < 3; ++x)
    for (int z = 0; z < 4; ++z) {
      EXPECT_EQ(std::isnan(value(*slices, x, z)), z >= 2) << x << "," << z;
      EXPECT_EQ(value(*slices16, x, z) == -32768.0, z >= 2) << x << "," << z;
    }

  // Two focused events put the beamformer in focused mode, one scan line per event, so of four
  // columns only 0 and 1 have an event.
  PulseEchoEvent focused = withTiming(PulseEchoEvent::createFocused(m_linear, {0, 0, 0}, {0, 20, 0}, 16, 128), 0.0);
  std::vector<PulseEchoEvent> const twoLines(2, focused);
  std::vector<Eigen::Vector2d> const line(4, Eigen::Vector2d(0.0, 2.0));
  auto lines = run(m_linear, twoLines, line, BeamformerType::UnweightedDas, true, ones);
  ASSERT_TRUE(lines);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(std::isnan(value(*lines, x)), x >= 2) << x;
}

TEST_F(BeamformingEdges, CoherentSumSkipsInvalidEvents) {
  PulseEchoEvent unknown = planeWave(m_linear, 0, 127);
  unknown.transmit.eventType = static_cast<EventType>(7);
  auto ones = [](int, int, int) { return std::make_pair(1.0f, 0.0f); };
  std::vector<PulseEchoEvent> const mixed{planeWave(m_linear, 0, 127), unknown, planeWave(m_linear, 0, 127)};
  auto one = run(m_linear, {planeWave(m_linear, 0, 127)}, {{0.0, 2.0}}, BeamformerType::UnweightedDas, true, ones);
  // The unknown middle event adds nothing, and the sum of the other two is not divided by the
  // event count, so it is twice one event's value.
  auto sum = run(m_linear, mixed, {{0.0, 2.0}}, BeamformerType::UnweightedDas, true, ones);
  ASSERT_TRUE(one && sum);
  EXPECT_GT(value(*one, 0), 0.0);
  EXPECT_DOUBLE_EQ(value(*sum, 0), 2.0 * value(*one, 0)) << "not divided by the number of events";
}

}  // namespace
}  // namespace Valdoran::US::GPU
