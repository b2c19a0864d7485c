#include "gpu/EventInfo.h"

#include "acquisition/PulseEchoEvent.h"

#include <vector_functions.h>

namespace Valdoran::US::GPU {
namespace {

float3 asFloat3(Eigen::Vector3d const& v) {
  return make_float3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

}  // namespace

EventInfo toEventInfo(PulseEchoEvent const& event) {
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
  return info;
}

}  // namespace Valdoran::US::GPU
