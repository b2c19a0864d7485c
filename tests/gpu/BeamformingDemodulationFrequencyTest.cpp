#include "IqPointSpreadScene.h"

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
    EventInfo const info = toEventInfos(FrameAcquisition(Transducer(), {event})).front();
    float frequency;
    std::memcpy(&frequency, reinterpret_cast<unsigned char const*>(&info) + 4, 4);
    EXPECT_EQ(frequency, c.expected);
  }
}

/// Echoes of 7.6 MHz pulses from two scatterers as IQ data, three plane waves
/// compounded coherently.
class IqAtTheRecordedFrequency : public ::testing::Test, protected IqPointSpreadScene {
 protected:
  /// The acquisition with every event demodulated at `frequency` (recorded
  /// or, with nothing, at the pulse frequency).
  FrameAcquisition demodulatedAt(std::optional<double> frequency) const {
    FrameAcquisition acquisition = m_acquisition;
    for (auto& event : acquisition.events()) event.receive.demodulationFrequency = frequency;
    return acquisition;
  }

  std::vector<PointSpread> spreads(FrameAcquisition const& acquisition, SharedImage const& frame) const {
    return IqPointSpreadScene::spreads(frame, acquisition);
  }

  std::unique_ptr<SharedImage> iqFrame(FrameAcquisition const& acquisition) const {
    return PointScattererPhantom(scatterers()).channelData(acquisition, PixelType::Float,
                                                           PointScattererPhantom::Waveform::Iq);
  }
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
