#pragma once

#include <memory>
#include <optional>

namespace Valdoran {
class SharedImage;
}

namespace Valdoran::US {

class FrameAcquisition;

/// The pulse of a frame acquisition's events, as its event 0 defines it:
/// the receive sampling frequency fs, the pulse frequency f0 and the pulse
/// length L in samples, fs / f0 x the pulse's cycles rounded half away from
/// zero. The simulated stream adds it as the transmit pulse and as every
/// echo, each with its own amplitude.
class FramePulse {
 public:
  /// The pulse of `acquisition`; nothing when it has no events, and nothing
  /// after logging why when its frequencies or its length define no usable
  /// pulse.
  static std::optional<FramePulse> of(FrameAcquisition const& acquisition);

  /// The waveform: amplitude x sin(2 pi f0 n / fs) for n = 0 .. L-1, a
  /// single-channel float image of L samples along its first axis.
  std::unique_ptr<SharedImage> waveform(double amplitude) const;

  double samplingFrequency() const { return m_fs; }
  double pulseFrequency() const { return m_f0; }
  int samples() const { return m_samples; }

 private:
  FramePulse(double fs, double f0, int samples) : m_fs(fs), m_f0(f0), m_samples(samples) {}

  double m_fs;
  double m_f0;
  int m_samples;
};

}  // namespace Valdoran::US
