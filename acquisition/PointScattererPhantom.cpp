/*
 * Synthesises one frame of channel data from point scatterers in two passes. channelData first
 * adds a Gaussian echo pulse into an EchoBuffer for every event, receive element and scatterer,
 * held in double precision and in a fixed channel-fastest order. It then walks that buffer and
 * writes each scaled value into a MemImage whose axes follow the ChannelDataLayout. sampleCount
 * and channelCount size the frame when the caller gives no sample count, and envelopeWidth sets
 * each event's pulse width.
 */
#include "PointScattererPhantom.h"

#include "ChannelDataHelpers.h"
#include "TransmitTransitTime.h"

#include "host/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Valdoran::US {
namespace {

/// Samples per frame in memory: (channel, sample, event, component), two components.
class EchoBuffer {
 public:
  // Two components are always allocated, so real waveforms leave component 1 at zero; every value
  // starts at 0 because echoes are summed into it.
  EchoBuffer(int channels, int samples, int events)
      : m_channels(channels), m_samples(samples),
        m_values(static_cast<std::size_t>(channels) * samples * events * 2, 0.0) {}

  double& at(int channel, int sample, int event, int component) {
    // Channel varies fastest, then sample, then event: with 4 channels and 10 samples, at(1, 2, 3,
    // 0) is ((3 * 10 + 2) * 4 + 1) * 2 = 258. No bounds are checked.
    return m_values[((static_cast<std::size_t>(event) * m_samples + sample) * m_channels + channel) * 2 + component];
  }

 private:
  int m_channels;
  int m_samples;
  std::vector<double> m_values;
};

/// Standard deviation in seconds of the echo envelope of `event`: a quarter
/// of the pulse's duration, at least one sample period.
double envelopeWidth(PulseEchoEvent const& event) {
  double const period = 1.0 / event.receive.samplingFrequency;
  // For 2 cycles at 5 MHz the pulse lasts 0.4 µs, so the width is 0.1 µs; at 40 MHz sampling (25
  // ns period) that stands, giving a standard deviation of 4 samples. A zero pulse frequency gives
  // an infinite width, which falls back to the period.
  double const width = 0.25 * event.transmit.pulseLength / event.transmit.pulseFrequency;
  return std::isfinite(width) && width > period ? width : period;
}

template <typename T>
void store(MemImage& image, std::size_t index, double value) {
  // Short samples are clamped to ±32767 before rounding, so out-of-range values saturate instead
  // of wrapping, and -32768 is never produced.
  if constexpr (std::is_same_v<T, short>)
    static_cast<short*>(image.data())[index] = static_cast<short>(std::lround(std::clamp(value, -32767.0, 32767.0)));
  else
    static_cast<float*>(image.data())[index] = static_cast<float>(value);
}

}  // namespace

PointScattererPhantom::PointScattererPhantom(std::vector<Eigen::Vector3d> scatterers)
    : m_scatterers(std::move(scatterers)) {}

int PointScattererPhantom::sampleCount(FrameAcquisition const& acquisition) {
  // For a window from 0 to 50 µs at 40 MHz, longest is 2000 and the count 2001; non-finite or
  // non-positive spans give 0.
  double longest = 0.0;
  for (auto const& event : acquisition.events())
    longest = std::max(longest, (event.receive.endTime - event.receive.startTime) * event.receive.samplingFrequency);
  // Samples at the start time and every sampling period up to the end time;
  // the tolerance keeps a window of a whole number of periods from gaining a
  // sample through rounding.
  return std::isfinite(longest) && longest > 0.0 ? static_cast<int>(std::floor(longest + 1e-6)) + 1 : 0;
}

int PointScattererPhantom::channelCount(FrameAcquisition const& acquisition) {
  // Starting at -1 makes an acquisition without mapped elements give 0 channels.
  int highest = -1;
  for (auto const& event : acquisition.events())
    for (int channel : event.receive.elementToChannelMapping) highest = std::max(highest, channel);
  return highest + 1;
}

std::unique_ptr<SharedImage> PointScattererPhantom::channelData(FrameAcquisition const& acquisition, PixelType type,
                                                                Waveform waveform, ChannelDataLayout const& layout,
                                                                int samples, double scale) const {
  if (type != PixelType::Float && type != PixelType::Short)
    throw std::invalid_argument("Channel data are float or 16-bit signed samples");
  if (!layout.isPermutation()) throw std::invalid_argument("The channel-data layout is not a permutation");
  auto const& events = acquisition.events();
  int const channels = channelCount(acquisition);
  // A sample count of 0 or less means the longest receive window; a given count cuts off or
  // zero-pads every event's samples at the end.
  if (samples <= 0) samples = sampleCount(acquisition);
  if (events.empty() || channels < 1 || samples < 1)
    throw std::invalid_argument("The acquisition records no channel data");

  auto const positions = acquisition.transducer().elementPositions();
  // Echoes are accumulated before any conversion so that overlapping pulses sum in double
  // precision and are rounded or saturated only once.
  EchoBuffer echoes(channels, samples, static_cast<int>(events.size()));
  for (std::size_t e = 0; e < events.size(); ++e) {
    PulseEchoEvent const& event = events[e];
    auto const& receive = event.receive;
    double const f0 = event.transmit.pulseFrequency;
    // IQ samples mixed down at fd keep a carrier at f0 - fd.
    double const fd = event.demodulationFrequency();
    double const sigma = envelopeWidth(event) * receive.samplingFrequency;  // in samples
    // Negative element indices are skipped; entry keeps the element's place in the receive
    // mapping, and the loop stops at the first element beyond the transducer or the mapping.
    for (int k = std::max(receive.apertureFirst, 0); k <= receive.apertureLast; ++k) {
      std::size_t const entry = static_cast<std::size_t>(k - receive.apertureFirst);
      if (static_cast<std::size_t>(k) >= positions.size() || entry >= receive.elementToChannelMapping.size()) break;
      int const channel = receive.elementToChannelMapping[entry];
      // Several scatterers, and elements mapped to the same channel, add into the same samples.
      for (Eigen::Vector3d const& p : m_scatterers) {
        double const delay = transmitTransitTime(p, event, positions) +
                             (p - positions[static_cast<std::size_t>(k)]).norm() / event.transmit.speedOfSound -
                             receive.startTime;
        // The arrival in fractional samples after the receive start time: a 20 µs delay at 40 MHz
        // gives 800.
        double const centre = delay * receive.samplingFrequency;
        if (!std::isfinite(centre)) continue;
        // Only ±5 standard deviations around the centre are written, clipped to the frame, where
        // the envelope has fallen below about 4e-6; an echo wholly outside the window gives an
        // empty range.
        int const first = std::max(0, static_cast<int>(std::floor(centre - 5.0 * sigma)));
        int const last = std::min(samples - 1, static_cast<int>(std::ceil(centre + 5.0 * sigma)));
        for (int s = first; s <= last; ++s) {
          double const envelope = std::exp(-0.5 * std::pow((s - centre) / sigma, 2));
          double const t = s / receive.samplingFrequency - delay;
          switch (waveform) {
            case Waveform::Envelope:
              echoes.at(channel, s, static_cast<int>(e), 0) += envelope;
              break;
            case Waveform::RadioFrequency:
              echoes.at(channel, s, static_cast<int>(e), 0) += envelope * std::cos(2.0 * M_PI * f0 * t);
              break;
            case Waveform::Iq: {
              // With fd equal to f0 the phase is the constant -2 pi f0 delay, so the IQ echo is
              // the envelope at a fixed phase; otherwise it turns at f0 - fd.
              double const phase = 2.0 * M_PI * (f0 - fd) * (s / receive.samplingFrequency) - 2.0 * M_PI * f0 * delay;
              echoes.at(channel, s, static_cast<int>(e), 0) += envelope * std::cos(phase);
              echoes.at(channel, s, static_cast<int>(e), 1) += envelope * std::sin(phase);
              break;
            }
          }
        }
      }
    }
  }

  int const components = waveform == Waveform::Iq ? 2 : 1;
  // The image extents are the packed (channels, samples, events) triple, so the layout decides
  // which axis becomes x, y and z.
  ImageDescriptor const descriptor(type, layout.packVec(channels, samples, static_cast<int>(events.size())),
                                   components);
  std::shared_ptr<MemImage> memory = MemImage::create(descriptor);
  for (int e = 0; e < static_cast<int>(events.size()); ++e)
    for (int s = 0; s < samples; ++s)
      for (int c = 0; c < channels; ++c) {
        // Each buffer entry goes to the voxel its (channel, sample, event) index packs into, with
        // scale applied before any rounding.
        Eigen::Vector3i const v = layout.packVec(c, s, e);
        for (int k = 0; k < components; ++k) {
          std::size_t const index = descriptor.index(v.x(), v.y(), v.z(), k);
          double const value = echoes.at(c, s, e, k) * scale;
          if (type == PixelType::Short)
            store<short>(*memory, index, value);
          else
            store<float>(*memory, index, value);
        }
      }
  auto image = std::make_unique<SharedImage>(memory);
  image->setModality(ChannelDataModality);
  return image;
}

}  // namespace Valdoran::US
