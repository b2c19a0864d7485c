// Radio-frequency channel data demodulated to IQ and beamformed: the image
// must not depend on the frequency the data were mixed down with.

#include "tests/gpu/BeamformingScene.h"
#include "tests/gpu/PointSpread.h"

#include "acquisition/PointScattererPhantom.h"
#include "host/gl/ContextManager.h"
#include "host/imagemath/GpuEvaluator.h"
#include "processing/IqDemodulation.h"
#include "processing/IqDemodulationAlgorithm.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Valdoran::US {
namespace {

using namespace GPU::Testing;

constexpr double kPulse = 7.6e6;      // Hz
constexpr double kSampling = 40e6;    // Hz
constexpr int kDecimation = 2;

enum class Demodulator { Algorithm, OpenGlOnTheCpu };

std::string demodulatorName(::testing::TestParamInfo<Demodulator> const& info) {
  return info.param == Demodulator::Algorithm ? "Algorithm" : "OpenGlOnTheCpu";
}

/// Two point scatterers seen by three plane waves of 7.6 MHz pulses, as
/// radio-frequency channel data sampled at 40 MHz.
class IqBeamforming : public ::testing::TestWithParam<Demodulator> {
 protected:
  IqBeamforming() : m_map(samplingMap(steps(-3.0, 0.05, 121), steps(14.0, 0.02, 451))) {
    Transducer const transducer = Transducer::createLinear(64, 0.3);
    std::vector<PulseEchoEvent> events;
    for (double angle : {-0.1, 0.0, 0.1}) {
      PulseEchoEvent event = withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, 64, 64));
      event.transmit.pulseFrequency = kPulse;
      event.transmit.pulseLength = 2.0;
      event.receive.samplingFrequency = kSampling;
      event.receive.endTime = 4e-5;
      events.push_back(event);
    }
    m_acquisition = FrameAcquisition(transducer, events);
    std::vector<Eigen::Vector3d> points;
    for (auto const& [x, y] : kScatterers) points.emplace_back(-3.0 + 0.05 * x, 14.0 + 0.02 * y, 0.0);
    m_rf = PointScattererPhantom(points).channelData(m_acquisition, PixelType::Float);
  }

  /// The IQ frame demodulated at `f0` (Hz) and decimated, with the
  /// acquisition that describes it.
  std::pair<std::shared_ptr<SharedImage>, FrameAcquisition> demodulate(double f0) {
    if (GetParam() == Demodulator::Algorithm) {
      auto set = std::make_unique<SharedImageSet>();
      IqDemodulationAlgorithm algorithm(set.get());
      Properties p;
      p.setParam("demodulationFrequency", std::optional<double>(f0 / 1e6));
      p.setParam("decimationFactor", kDecimation);
      algorithm.configure(&p);
      DataComponentList components;
      components.add(std::make_unique<FrameAcquisition>(m_acquisition));
      auto const result = algorithm.processImage(*m_rf, components);
      auto const* acquisition = result.second.get<FrameAcquisition>();
      if (!result.first || !acquisition) return {nullptr, FrameAcquisition()};
      return {result.first, *acquisition};
    }
    // Data demodulated elsewhere (here by the OpenGL demodulator kept on
    // the CPU): their acquisition is told by hand.
    GL::ContextManager::get().ensureCurrent();
    ImageMath::internal::GpuEvaluator::CpuOnlyScope const cpu;
    auto const iq = IqDemodulation().demodulate(*m_rf, kSampling, f0, kDecimation, 1.0, 101);
    FrameAcquisition acquisition = m_acquisition;
    for (auto& event : acquisition.events()) {
      event.receive.samplingFrequency /= kDecimation;
      event.receive.demodulationFrequency = f0;
    }
    return {iq, acquisition};
  }

  /// The point spreads of the scatterers, beamformed on the device path (the
  /// CPU without a device) and by the kernel's work on the CPU alike.
  std::vector<PointSpread> spreads(SharedImage const& frame, FrameAcquisition const& acquisition) const {
    GPU::Beamforming const beamformer(acquisition);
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

  /// Scatterers on pixels of the map.
  static constexpr std::pair<int, int> kScatterers[] = {{20, 50}, {90, 400}};

  FrameAcquisition m_acquisition;
  std::unique_ptr<SharedImage> m_rf;
  std::unique_ptr<SharedImage> m_map;
};

/// Echoes of 7.6 MHz demodulated at 6.5 MHz focus like those demodulated at
/// 7.6 MHz; rotated at the pulse frequency instead (the acquisition not
/// saying at what frequency the samples were mixed down), they defocus.
TEST_P(IqBeamforming, PointSpreadDoesNotDependOnTheDemodulationFrequency) {
  auto const [atPulse, pulseAcquisition] = demodulate(kPulse);
  auto const [below, belowAcquisition] = demodulate(6.5e6);
  ASSERT_TRUE(atPulse);
  ASSERT_TRUE(below);
  for (auto const& event : belowAcquisition.events()) ASSERT_EQ(event.demodulationFrequency(), 6.5e6);
  std::vector<PointSpread> const expected = spreads(*atPulse, pulseAcquisition);
  std::vector<PointSpread> const actual = spreads(*below, belowAcquisition);
  FrameAcquisition unrecorded = belowAcquisition;
  for (auto& event : unrecorded.events()) event.receive.demodulationFrequency.reset();
  std::vector<PointSpread> const atTheWrongFrequency = spreads(*below, unrecorded);
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_EQ(atTheWrongFrequency.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "scatterer " << i << ": " << expected[i]);
    EXPECT_EQ(actual[i].x, expected[i].x) << actual[i];
    EXPECT_EQ(actual[i].y, expected[i].y) << actual[i];
    EXPECT_NEAR(actual[i].peak, expected[i].peak, 0.05 * expected[i].peak) << actual[i];
    EXPECT_NEAR(actual[i].lateralWidth, expected[i].lateralWidth, 1) << actual[i];
    EXPECT_NEAR(actual[i].axialWidth, expected[i].axialWidth, 1) << actual[i];
    EXPECT_LT(atTheWrongFrequency[i].peak, 0.5 * expected[i].peak) << "defocused: " << atTheWrongFrequency[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Demodulators, IqBeamforming,
                         ::testing::Values(Demodulator::Algorithm, Demodulator::OpenGlOnTheCpu), demodulatorName);

}  // namespace
}  // namespace Valdoran::US
