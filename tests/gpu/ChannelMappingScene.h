#pragma once

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <functional>
#include <memory>
#include <vector>

namespace Valdoran::US::Test {

/// The channel that records `element` in an acquisition.
using ChannelOf = std::function<int(int element)>;

inline ChannelOf moduloChannels(int n) {
  return [n](int element) { return element % n; };
}

/// A plane-wave acquisition of `events` events on a linear array of
/// `elements` elements; every event receives on elements `first` .. `last`,
/// element k of the aperture recorded by channel `channelOf(first + k)`.
inline FrameAcquisition mappedAcquisition(int events, int first, int last, ChannelOf const& channelOf,
                                          int elements = 192) {
  std::vector<PulseEchoEvent> list(static_cast<std::size_t>(events));
  for (std::size_t e = 0; e < list.size(); ++e) {
    PulseEchoEvent& event = list[e];
    event.transmit.eventType = EventType::PlaneWave;
    event.transmit.pulseFrequency = 5e6;
    event.transmit.pulseLength = 2.0;
    event.transmit.speedOfSound = 1.54e6;
    event.transmit.apertureFirst = first;
    event.transmit.apertureLast = last;
    event.transmit.waveFiducial = Eigen::Vector3d(0.05 * static_cast<double>(e), 1.0, 0.0);
    event.receive.apertureFirst = first;
    event.receive.apertureLast = last;
    event.receive.samplingFrequency = 2e7;
    event.receive.startTime = 1e-6;
    event.receive.endTime = 5e-5;
    for (int element = first; element <= last; ++element)
      event.receive.elementToChannelMapping.push_back(channelOf(element));
  }
  return FrameAcquisition(Transducer::createLinear(elements, 0.3), std::move(list));
}

/// A distinct value for (channel, sample, event, component) that every
/// element type here holds exactly.
inline int codeOf(int channel, int sample, int event, int component = 0) {
  return 1 + channel * 97 + sample * 7 + event * 1009 + component * 5;
}

/// A frame of (channels, samples, events) laid out as `layout`, each element
/// holding `codeOf` of its quantities.
template <typename T>
std::shared_ptr<SharedImage> codedFrame(int channels, int samples, int events, ChannelDataLayout const& layout,
                                        int components = 1) {
  ImageDescriptor d(Utils::pixelTypeId<T>(), layout.packVec(channels, samples, events), components);
  d.setSpacing(Eigen::Vector3d(0.1, 0.2, 0.3));
  TypedImage<T> image(d);
  for (int e = 0; e < events; ++e)
    for (int s = 0; s < samples; ++s)
      for (int c = 0; c < channels; ++c) {
        Eigen::Vector3i const p = layout.packVec(c, s, e);
        for (int k = 0; k < components; ++k) image.at(p[0], p[1], p[2], k) = static_cast<T>(codeOf(c, s, e, k));
      }
  return std::make_shared<SharedImage>(std::move(image));
}

/// The six arrangements of the three quantities on the image axes.
inline std::vector<ChannelDataLayout> everyLayout() {
  using A = ChannelDataLayout;
  return {A(A::Channels, A::FastTime, A::SlowTime), A(A::Channels, A::SlowTime, A::FastTime),
          A(A::FastTime, A::Channels, A::SlowTime), A(A::FastTime, A::SlowTime, A::Channels),
          A(A::SlowTime, A::Channels, A::FastTime), A(A::SlowTime, A::FastTime, A::Channels)};
}

}  // namespace Valdoran::US::Test
