#include "BeamformingScene.h"
#include "PointSpread.h"

#include "acquisition/PointScattererPhantom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace Valdoran::US::GPU {
namespace {

using namespace Testing;

TEST(EventInfo, PulseFrequencyFieldIsTheFrequencyIqSamplesWereDemodulatedAt) {
  struct Case {
    std::optional<double> recorded;
    float expected;
  };
  for (Case const& c : {Case{std::nullopt, 7.6e6f}, Case{6.5e6, 6.5e6f}}) {
    PulseEchoEvent event;
    event.transmit.pulseFrequency = 7.6e6;
    event.receive.demodulationFrequency = c.recorded;
    EventInfo const info = toEventInfo(event);
    float frequency;
    std::memcpy(&frequency, reinterpret_cast<unsigned char const*>(&info) + 4, 4);
    EXPECT_EQ(frequency, c.expected);
  }
}

/// Echoes of 7.6 MHz pulses from two scatterers as IQ data, three plane waves
/// compounded coherently.
class IqAtTheRecordedFrequency : public ::testing::Test {
 protected:
  static constexpr double kPulse = 7.6e6;

  IqAtTheRecordedFrequency() : m_map(samplingMap(steps(-3.0, 0.05, 121), steps(14.0, 0.02, 451))) {
    Transducer const transducer = Transducer::createLinear(64, 0.3);
    std::vector<PulseEchoEvent> events;
    for (double angle : {-0.1, 0.0, 0.1}) {
      PulseEchoEvent event = withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, 64, 64));
      event.transmit.pulseFrequency = kPulse;
      event.transmit.pulseLength = 2.0;
      event.receive.endTime = 4e-5;
      events.push_back(event);
    }
    m_acquisition = FrameAcquisition(transducer, events);
  }

  /// The acquisition with every event demodulated at `frequency` (recorded
  /// or, with nothing, at the pulse frequency).
  FrameAcquisition demodulatedAt(std::optional<double> frequency) const {
    FrameAcquisition acquisition = m_acquisition;
    for (auto& event : acquisition.events()) event.receive.demodulationFrequency = frequency;
    return acquisition;
  }

  /// The point spreads of the scatterers in the image of `frame` beamformed
  /// for `acquisition` on the device path (the CPU without a device) and
  /// by the kernel's work on the CPU; both must agree.
  std::vector<PointSpread> spreads(FrameAcquisition const& acquisition, SharedImage const& frame) const {
    Beamforming const beamformer(acquisition);
    EXPECT_TRUE(beamformer.isValid());
    FrameGeometryLinear const geometry = prescanGeometry(PixelType::Float, 2, {121, 451, 1});
    auto device = beamformer.beamform(frame, ChannelDataLayout(), geometry, *m_map, 1.0, 1.0,
                                      BeamformerType::UnweightedDas, true);
    auto host = beamformIqOnHost(acquisition, *frame.mem(), *m_map->mem(), 1.0);
    if (!device || !host) {
      ADD_FAILURE() << "no image";
      return {};
    }
    std::vector<PointSpread> result;
    for (auto const& [x, y] : kScatterers) {
      PointSpread const onDevice = pointSpread(*device->mem(), x, y, 10);
      PointSpread const onHost = pointSpread(*host, x, y, 10);
      EXPECT_EQ(onDevice.x, onHost.x);
      EXPECT_EQ(onDevice.y, onHost.y);
      EXPECT_NEAR(onDevice.peak, onHost.peak, 1e-4 * onHost.peak);
      result.push_back(onDevice);
    }
    return result;
  }

  std::unique_ptr<SharedImage> iqFrame(FrameAcquisition const& acquisition) const {
    std::vector<Eigen::Vector3d> points;
    for (auto const& [x, y] : kScatterers) points.emplace_back(-3.0 + 0.05 * x, 14.0 + 0.02 * y, 0.0);
    return PointScattererPhantom(points).channelData(acquisition, PixelType::Float,
                                                     PointScattererPhantom::Waveform::Iq);
  }

  /// Scatterers on pixels of the map.
  static constexpr std::pair<int, int> kScatterers[] = {{20, 50}, {90, 400}};

  FrameAcquisition m_acquisition;
  std::unique_ptr<SharedImage> m_map;
};

/// IQ data mixed down at 6.5 MHz and recorded so are focused like those
/// mixed down at the pulse frequency; rotated at the pulse frequency instead,
/// as before the frequency was recorded, they are not.
TEST_F(IqAtTheRecordedFrequency, HaveThePointSpreadOfIqAtThePulseFrequency) {
  FrameAcquisition const reference = demodulatedAt(std::nullopt);
  FrameAcquisition const recorded = demodulatedAt(6.5e6);
  std::vector<PointSpread> const expected = spreads(reference, *iqFrame(reference));
  auto const frame = iqFrame(recorded);
  std::vector<PointSpread> const actual = spreads(recorded, *frame);
  std::vector<PointSpread> const unrecorded = spreads(reference, *frame);
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_EQ(unrecorded.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "scatterer " << i << ": " << expected[i]);
    EXPECT_EQ(actual[i].x, expected[i].x) << actual[i];
    EXPECT_EQ(actual[i].y, expected[i].y) << actual[i];
    EXPECT_NEAR(actual[i].peak, expected[i].peak, 0.03 * expected[i].peak) << actual[i];
    EXPECT_NEAR(actual[i].lateralWidth, expected[i].lateralWidth, 1) << actual[i];
    EXPECT_NEAR(actual[i].axialWidth, expected[i].axialWidth, 1) << actual[i];
    EXPECT_LT(unrecorded[i].peak, 0.5 * expected[i].peak) << "defocused: " << unrecorded[i];
  }
}

}  // namespace
}  // namespace Valdoran::US::GPU
