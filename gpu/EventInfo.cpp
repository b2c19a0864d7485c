/*
 * Turns each pulse-echo event of an acquisition into the single-precision record the beamforming
 * kernel reads, keeping the events' order. Doubles are rounded to float field by field. An event
 * that transmits from a single element is rewritten as a diverging wave from that element.
 */
#include "gpu/EventInfo.h"

#include "acquisition/FrameAcquisition.h"
#include "acquisition/TransmitTransitTime.h"

#include <vector_functions.h>

namespace Valdoran::US::GPU {
namespace {

float3 asFloat3(Eigen::Vector3d const& v) {
  return make_float3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

EventInfo toEventInfo(PulseEchoEvent const& event, std::vector<Eigen::Vector3d> const& elementPositions) {
  // Value-initialised, so any field this function does not set stays zero.
  EventInfo info{};
  info.speedOfSound = static_cast<float>(event.transmit.speedOfSound);
  info.pulseFrequency = static_cast<float>(event.demodulationFrequency());
  info.eventType = static_cast<std::int32_t>(event.transmit.eventType);
  info.timeZeroPoint = asFloat3(event.transmit.timeZeroPoint);
  info.waveFiducial = asFloat3(event.transmit.waveFiducial);
  info.waveStart = asFloat3(event.transmit.waveStart);
  info.apertureFirst = event.receive.apertureFirst;
  info.apertureLast = event.receive.apertureLast;
  info.samplingFrequency = static_cast<float>(event.receive.samplingFrequency);
  info.startTime = static_cast<float>(event.receive.startTime);
  if (auto const element = singleTransmittingElement(event, elementPositions)) {
    // The kernel's diverging wave from the element itself, timed from the
    // element's firing: the start time moves by the delay, computed here in
    // double and rounded once.
    info.eventType = static_cast<std::int32_t>(EventType::DivergingWave);
    info.timeZeroPoint = asFloat3(element->position);
    info.waveFiducial = info.timeZeroPoint;
    info.waveStart = info.timeZeroPoint;
    // For example, a receive start of 40 us and an element delay of 2 us give 38 us, subtracted in
    // double before the single rounding to float.
    info.startTime = static_cast<float>(event.receive.startTime - element->delay);
  }
  return info;
}

}  // namespace

std::vector<EventInfo> toEventInfos(FrameAcquisition const& acquisition) {
  // The positions are fetched once and shared by every event's single-element lookup.
  auto const positions = acquisition.transducer().elementPositions();
  std::vector<EventInfo> records;
  records.reserve(acquisition.events().size());
  for (auto const& event : acquisition.events()) records.push_back(toEventInfo(event, positions));
  return records;
}

}  // namespace Valdoran::US::GPU
