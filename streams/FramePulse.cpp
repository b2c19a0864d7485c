#include "FramePulse.h"

#include "acquisition/FrameAcquisition.h"
#include "processing/SignalProcessing.h"

#include "host/core/Log.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/SharedImage.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

char const* const kFramePulseCategory = "SimulatedChannelDataStream";
/// The phase 3 pi / 2 turns the cosine of the sinusoid into a sine, so that a
/// pulse starts at 0 on its arrival sample.
constexpr float kPulsePhase = 4.712389f;

/// True, after logging the error the transmit and echo waveforms share, when
/// the frequencies of event 0 cannot define a pulse.
bool invalidFrequencies(double fs, double f0) {
  double const epsilon = std::numeric_limits<double>::epsilon();
  if (fs >= epsilon && f0 >= epsilon && std::isfinite(fs) && std::isfinite(f0)) return false;
  VALDORAN_LOG(Log::Error, kFramePulseCategory,
               fmt::format("Invalid frequency configuration: receiveSamplingFrequency {}, pulseFrequency {}", fs, f0));
  return true;
}

/// The pulse length in samples, fs / f0 x cycles rounded half away from zero;
/// nothing (after logging) when that is no usable waveform length.
std::optional<int> pulseSamples(double fs, double f0, double cycles) {
  double const samples = std::round(fs / f0 * cycles);
  if (samples >= 1.0 && samples <= ImageSizeLimits::MaximumExtent) return static_cast<int>(samples);
  VALDORAN_LOG(Log::Error, kFramePulseCategory,
               fmt::format("Invalid pulse length of {} samples (receiveSamplingFrequency {}, pulseFrequency {}, "
                           "pulseLength {} cycles)",
                           samples, fs, f0, cycles));
  return std::nullopt;
}

}  // namespace

std::optional<FramePulse> FramePulse::of(FrameAcquisition const& acquisition) {
  if (acquisition.events().empty()) return std::nullopt;
  auto const& first = acquisition.events().front();
  double const fs = first.receive.samplingFrequency;
  double const f0 = first.transmit.pulseFrequency;
  if (invalidFrequencies(fs, f0)) return std::nullopt;
  std::optional<int> const samples = pulseSamples(fs, f0, first.transmit.pulseLength);
  if (!samples) return std::nullopt;
  return FramePulse(fs, f0, *samples);
}

std::unique_ptr<SharedImage> FramePulse::waveform(double amplitude) const {
  return std::make_unique<SharedImage>(Signal::sinusoidReal(static_cast<float>(m_fs), static_cast<float>(m_f0),
                                                            m_samples, static_cast<float>(amplitude), kPulsePhase, 0));
}

}  // namespace Valdoran::US
