// Radio-frequency channel data demodulated to IQ and beamformed: the image
// must not depend on the frequency the data were mixed down with.

#include "tests/gpu/IqPointSpreadScene.h"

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
class IqBeamforming : public ::testing::TestWithParam<Demodulator>, protected IqPointSpreadScene {
 protected:
  IqBeamforming() {
    for (auto& event : m_acquisition.events()) event.receive.samplingFrequency = kSampling;
    m_rf = PointScattererPhantom(scatterers()).channelData(m_acquisition, PixelType::Float);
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

  std::unique_ptr<SharedImage> m_rf;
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
