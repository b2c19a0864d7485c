/*
 * Tests that the point-scatterer phantom turns a frame acquisition into simulated channel data.
 * Each case builds a 16-element plane-wave acquisition with planeWave(). It then predicts where
 * each echo should fall with echoSample(), which recomputes the round-trip time independently
 * through transmitTransitTime. The checks cover the output size and layout, the shape of the
 * envelope, radio-frequency and IQ pulses, rounding and saturation when scaling into Short pixels,
 * and which inputs are rejected.
 */
#include "acquisition/PointScattererPhantom.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/TransmitTransitTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Valdoran::US {
namespace {

using Waveform = PointScattererPhantom::Waveform;

/// One plane wave straight down from a linear array of 16 elements, recorded
/// on 16 channels at 20 MHz for 40 us.
FrameAcquisition planeWave() {
  Transducer const transducer = Transducer::createLinear(16, 0.3);
  PulseEchoEvent event = PulseEchoEvent::createPlaneWave(transducer, {0.0, 0.0, 0.0}, 0.0, 16, 16);
  event.transmit.pulseFrequency = 5e6;
  event.transmit.pulseLength = 2.0;
  event.transmit.speedOfSound = 1.54e6;
  // A 1 us to 41 us window at 20 MHz gives (41e-6 - 1e-6) * 2e7 + 1 = 801 fast-time samples.
  event.receive.samplingFrequency = 2e7;
  event.receive.startTime = 1e-6;
  event.receive.endTime = 41e-6;
  // The same event is listed twice, so slow time has 2 frames, and either frame should hold the
  // same echoes.
  return FrameAcquisition(transducer, {event, event});
}

/// The fast-time sample at which the echo of `p` reaches element k.
double echoSample(FrameAcquisition const& a, Eigen::Vector3d const& p, int k) {
  PulseEchoEvent const& e = a.events()[0];
  auto const positions = a.transducer().elementPositions();
  // Total flight time is the transmit transit time to p plus the straight return path to element
  // k, divided by the speed of sound. For example, t = 11e-6 s maps to (11e-6 - 1e-6) * 2e7 = 200,
  // a fractional sample index.
  double const t = transmitTransitTime(p, e, positions) +
                   (p - positions[static_cast<std::size_t>(k)]).norm() / e.transmit.speedOfSound;
  return (t - e.receive.startTime) * e.receive.samplingFrequency;
}

TEST(PointScattererPhantom, SizesFollowTheAcquisition) {
  FrameAcquisition const a = planeWave();
  EXPECT_EQ(PointScattererPhantom::sampleCount(a), 801);
  EXPECT_EQ(PointScattererPhantom::channelCount(a), 16);
  EXPECT_EQ(PointScattererPhantom::sampleCount(FrameAcquisition()), 0);
  EXPECT_EQ(PointScattererPhantom::channelCount(FrameAcquisition()), 0);

  PointScattererPhantom const phantom({{0.0, 10.0, 0.0}});
  auto const image = phantom.channelData(a, PixelType::Float);
  // The default layout orders the dimensions as channels (16), fast time (801) and slow time (2).
  EXPECT_EQ(image->descriptor().dimensions(), Eigen::Vector3i(16, 801, 2));
  EXPECT_EQ(image->descriptor().channels(), 1);
  EXPECT_EQ(image->modality(), ChannelDataModality);
  ChannelDataLayout const permuted(ChannelDataLayout::SlowTime, ChannelDataLayout::Channels, ChannelDataLayout::FastTime);
  // The fifth argument replaces the 801 derived samples with 300. IQ output carries 2 components
  // per sample.
  auto const iq = phantom.channelData(a, PixelType::Short, Waveform::Iq, permuted, 300);
  EXPECT_EQ(iq->descriptor().dimensions(), Eigen::Vector3i(2, 16, 300));
  EXPECT_EQ(iq->descriptor().channels(), 2);
}

TEST(PointScattererPhantom, EchoesPeakAtTheRoundTripTime) {
  FrameAcquisition const a = planeWave();
  Eigen::Vector3d const p(1.2, 12.0, 0.0);
  PointScattererPhantom const phantom({p});
  auto envelope = phantom.channelData(a, PixelType::Float, Waveform::Envelope);
  auto rf = phantom.channelData(a, PixelType::Float, Waveform::RadioFrequency);
  auto iq = phantom.channelData(a, PixelType::Float, Waveform::Iq);
  for (int k : {0, 7, 15}) {
    double const centre = echoSample(a, p, k);
    int const nearest = static_cast<int>(std::lround(centre));
    int best = 0;
    for (int s = 0; s < 801; ++s)
      if (envelope->mem()->valueAsDouble(k, s, 1) > envelope->mem()->valueAsDouble(k, best, 1)) best = s;
    EXPECT_EQ(best, nearest) << "element " << k;
    // The expected value is the Gaussian at the gap between the nearest whole sample and the
    // fractional centre. A gap of 0.5 gives exp(-0.03125), about 0.969.
    double const gaussian = std::exp(-0.5 * std::pow((nearest - centre) / 2.0, 2));  // sigma: 2 samples
    EXPECT_NEAR(envelope->mem()->valueAsDouble(k, nearest, 0), gaussian, 1e-6);
    // The radio-frequency pulse is the envelope on the carrier; IQ keeps its magnitude.
    double const carrier = std::cos(2.0 * M_PI * 5e6 * (nearest - centre) / 2e7);
    EXPECT_NEAR(rf->mem()->valueAsDouble(k, nearest, 0), gaussian * carrier, 1e-6);
    EXPECT_NEAR(std::hypot(iq->mem()->valueAsDouble(k, nearest, 0, 0), iq->mem()->valueAsDouble(k, nearest, 0, 1)),
                gaussian, 1e-6);
    // Thirty samples from the centre the pulse is exactly zero, not merely small.
    EXPECT_EQ(envelope->mem()->valueAsDouble(k, nearest + 30, 0), 0.0);
  }
}

TEST(PointScattererPhantom, ShortSamplesAreScaledRoundedAndSaturated) {
  FrameAcquisition const a = planeWave();
  Eigen::Vector3d const p(0.0, 10.0, 0.0);
  double const centre = echoSample(a, p, 3);
  int const nearest = static_cast<int>(std::lround(centre));
  double const gaussian = std::exp(-0.5 * std::pow((nearest - centre) / 2.0, 2));
  auto const scaled = PointScattererPhantom({p}).channelData(a, PixelType::Short, Waveform::Envelope, {}, 0, 1000.0);
  // The amplitude is multiplied by the scale before rounding, so a Gaussian of 0.9 would store
  // 900.
  EXPECT_EQ(scaled->mem()->valueAsDouble(3, nearest, 0), std::lround(1000.0 * gaussian));
  auto const saturated = PointScattererPhantom({p}).channelData(a, PixelType::Short, Waveform::Envelope, {}, 0, 1e9);
  // 1e9 times any Gaussian near 1 exceeds the Short range and clamps to its maximum.
  EXPECT_EQ(saturated->mem()->valueAsDouble(3, nearest, 0), 32767.0);
}

TEST(PointScattererPhantom, RefusesWhatCannotBeChannelData) {
  PointScattererPhantom const phantom({{0.0, 10.0, 0.0}});
  FrameAcquisition const a = planeWave();
  EXPECT_THROW(phantom.channelData(a, PixelType::UChar), std::invalid_argument);
  EXPECT_THROW(phantom.channelData(FrameAcquisition(), PixelType::Float), std::invalid_argument);
  FrameAcquisition noWindow = a;
  for (auto& e : noWindow.events()) e.receive.endTime = e.receive.startTime;
  // Equal start and end times derive zero fast-time samples, which is refused.
  EXPECT_THROW(phantom.channelData(noWindow, PixelType::Float), std::invalid_argument);
  // An explicit sample count bypasses the empty derived window.
  EXPECT_NO_THROW(phantom.channelData(noWindow, PixelType::Float, Waveform::Envelope, {}, 100));
}

}  // namespace
}  // namespace Valdoran::US
