#pragma once

#include "ChannelDataLayout.h"
#include "FrameAcquisition.h"

#include "host/image/PixelType.h"
#include "host/image/SharedImage.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Valdoran::US {

/// Ideal point scatterers in the imaging plane, and the channel data that a
/// frame acquisition records of them: every receive element of every event
/// hears each scatterer once, at the time the event's wave needs to reach the
/// scatterer (`transmitTransitTime`) plus the time back to the element,
/// counted from the event's receive start time. Noise, attenuation and
/// directivity are left out.
///
/// The echo is a pulse with a Gaussian envelope whose standard deviation in
/// time is a quarter of the pulse length (cycles of the pulse frequency):
/// - `Waveform::Envelope`: the envelope alone (real samples);
/// - `Waveform::RadioFrequency`: the envelope times the carrier
///   cos(2 pi f0 (t - delay)) (real samples);
/// - `Waveform::Iq`: what demodulation at the event's demodulation
///   frequency fd (`PulseEchoEvent::demodulationFrequency`, the pulse
///   frequency unless recorded otherwise) leaves, envelope times
///   exp(i 2 pi (f0 - fd) t - i 2 pi f0 delay), t counted from the receive
///   start time (two channels).
class PointScattererPhantom {
 public:
  enum class Waveform { Envelope, RadioFrequency, Iq };

  /// Scatterer positions in millimetres (x lateral, y depth, z 0).
  explicit PointScattererPhantom(std::vector<Eigen::Vector3d> scatterers);

  std::vector<Eigen::Vector3d> const& scatterers() const { return m_scatterers; }

  /// Fast-time samples from the start to the end time of the longest receive
  /// window of the acquisition's events (both ends included); 0 for an
  /// acquisition without a receive window.
  static int sampleCount(FrameAcquisition const& acquisition);
  /// Receive channels the acquisition's events record: one more than the
  /// highest mapped channel; 0 without receive elements.
  static int channelCount(FrameAcquisition const& acquisition);

  /// One frame of channel data of the scatterers as `acquisition` records it:
  /// `samples` samples (`sampleCount` when 0) of `channelCount` channels per
  /// event, with the axes arranged by `layout`, multiplied by `scale`. Float
  /// or 16-bit signed pixels (rounded, saturated); modality 4. Throws
  /// `std::invalid_argument` for other pixel types, a layout that is not a
  /// permutation, or an acquisition without events, channels or samples.
  std::unique_ptr<SharedImage> channelData(FrameAcquisition const& acquisition, PixelType type,
                                           Waveform waveform = Waveform::RadioFrequency,
                                           ChannelDataLayout const& layout = ChannelDataLayout(), int samples = 0,
                                           double scale = 1.0) const;

 private:
  std::vector<Eigen::Vector3d> m_scatterers;
};

}  // namespace Valdoran::US
