#pragma once

// Builds acquisitions, sampling-position maps and channel data synthesised
// from point scatterers for beamforming tests and benchmarks.

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "acquisition/PulseEchoEvent.h"
#include "acquisition/TransmitTransitTime.h"
#include "acquisition/Transducer.h"
#include "gpu/Beamforming.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "host/us/FrameGeometryLinear.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Valdoran::US::GPU::Testing {

constexpr double kSpeedOfSound = 1.54e6;       // mm/s
constexpr double kPulseFrequency = 5e6;        // Hz
constexpr double kSamplingFrequency = 20e6;    // Hz
constexpr double kStartTime = 2e-6;            // s

/// The arrays and the kinds of samples that the tests beamform.
enum class Array { Linear, Convex };
enum class Samples { Float, Short, FloatIq, ShortIq };

/// Gives an event the acquisition parameters that the factories leave open.
inline PulseEchoEvent withTiming(PulseEchoEvent event, double startTime = kStartTime) {
  event.transmit.speedOfSound = kSpeedOfSound;
  event.transmit.pulseFrequency = kPulseFrequency;
  event.transmit.pulseLength = 1.0;
  event.receive.samplingFrequency = kSamplingFrequency;
  event.receive.startTime = startTime;
  return event;
}

/// A float map: pixel (i, j) shows (xs[i], ys[j] + slope xs[i]) in its first
/// two channels; rows lie at one depth unless they slope. Channels beyond
/// the second hold NaN, which no reader of positions may take.
inline std::unique_ptr<SharedImage> samplingMap(std::vector<double> const& xs, std::vector<double> const& ys,
                                                double slope = 0.0, int channels = 2) {
  auto map = std::make_shared<TypedImage<float>>(
      ImageDescriptor(PixelType::Float, {static_cast<int>(xs.size()), static_cast<int>(ys.size()), 1}, channels));
  for (std::size_t j = 0; j < ys.size(); ++j)
    for (std::size_t i = 0; i < xs.size(); ++i) {
      map->at(static_cast<int>(i), static_cast<int>(j), 0, 0) = static_cast<float>(xs[i]);
      map->at(static_cast<int>(i), static_cast<int>(j), 0, 1) = static_cast<float>(ys[j] + slope * xs[i]);
      for (int c = 2; c < channels; ++c) map->at(static_cast<int>(i), static_cast<int>(j), 0, c) = NAN;
    }
  return std::make_unique<SharedImage>(std::shared_ptr<MemImage>(map));
}

inline std::vector<double> steps(double first, double step, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) values.push_back(first + step * i);
  return values;
}

/// A geometry whose prescan descriptor is the output's.
inline FrameGeometryLinear prescanGeometry(PixelType type, int channels, Eigen::Vector3i const& size) {
  FrameGeometryLinear geometry;
  geometry.setImgDescPrescan(ImageDescriptor(type, size, channels));
  return geometry;
}

/// The samples of one frame in memory, written through the layout.
struct ChannelData {
  ChannelDataLayout layout;
  int channels;
  int samples;
  int events;
  std::vector<float> values;  // (channel, sample, event, component), 2 components

  ChannelData(ChannelDataLayout l, int c, int s, int e)
      : layout(l), channels(c), samples(s), events(e), values(static_cast<std::size_t>(c) * s * e * 2, 0.0f) {}

  float& at(int channel, int sample, int event, int component) {
    return values[((static_cast<std::size_t>(event) * samples + sample) * channels + channel) * 2 + component];
  }

  /// The frame as an image of `type` with 1 (real) or 2 (IQ) channels, values
  /// multiplied by `scale` (rounded for 16-bit frames).
  std::unique_ptr<SharedImage> image(PixelType type, bool iq, double scale = 1.0) {
    Eigen::Vector3i const size = layout.packVec(channels, samples, events);
    int const components = iq ? 2 : 1;
    std::shared_ptr<MemImage> memory = MemImage::create(ImageDescriptor(type, size, components));
    for (int e = 0; e < events; ++e)
      for (int s = 0; s < samples; ++s)
        for (int c = 0; c < channels; ++c) {
          Eigen::Vector3i const v = layout.packVec(c, s, e);
          for (int k = 0; k < components; ++k) {
            double const value = at(c, s, e, k) * scale;
            std::size_t const index = memory->descriptor().index(v.x(), v.y(), v.z(), k);
            if (type == PixelType::Short)
              static_cast<short*>(memory->data())[index] = static_cast<short>(std::lround(value));
            else
              static_cast<float*>(memory->data())[index] = static_cast<float>(value);
          }
        }
    return std::make_unique<SharedImage>(memory);
  }
};

/// Echoes of point scatterers: for every event and receive element, a
/// Gaussian pulse (standard deviation `sigma` samples) at the time the
/// event's wave needs to the scatterer and back to the element. Real data is
/// the envelope itself; IQ data (`iq`) carries in addition the phase that
/// demodulation at the pulse frequency leaves, exp(-i 2 pi f0 delay).
inline ChannelData synthesise(FrameAcquisition const& acquisition, std::vector<Eigen::Vector3d> const& scatterers,
                              ChannelDataLayout layout, int channels, int samples, bool iq, double sigma = 1.5) {
  auto const& events = acquisition.events();
  auto const positions = acquisition.transducer().elementPositions();
  ChannelData data(layout, channels, samples, static_cast<int>(events.size()));
  for (std::size_t e = 0; e < events.size(); ++e) {
    PulseEchoEvent const& event = events[e];
    for (int k = event.receive.apertureFirst; k <= event.receive.apertureLast; ++k) {
      int const channel = event.receive.elementToChannelMapping[static_cast<std::size_t>(k - event.receive.apertureFirst)];
      for (auto const& p : scatterers) {
        double const delay = transmitTransitTime(p, event, positions) +
                             (p - positions[static_cast<std::size_t>(k)]).norm() / event.transmit.speedOfSound -
                             event.receive.startTime;
        double const centre = delay * event.receive.samplingFrequency;
        double const phase = -2.0 * M_PI * event.transmit.pulseFrequency * delay;
        for (int s = static_cast<int>(centre - 5 * sigma); s <= static_cast<int>(centre + 5 * sigma) + 1; ++s) {
          if (s < 0 || s >= samples) continue;
          double const envelope = std::exp(-0.5 * std::pow((s - centre) / sigma, 2));
          data.at(channel, s, static_cast<int>(e), 0) += static_cast<float>(iq ? envelope * std::cos(phase) : envelope);
          data.at(channel, s, static_cast<int>(e), 1) += static_cast<float>(iq ? envelope * std::sin(phase) : 0.0);
        }
      }
    }
  }
  return data;
}

}  // namespace Valdoran::US::GPU::Testing
