#pragma once

#include "PulseEchoEvent.h"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Valdoran::US {

/// The element that sends the whole wave of an event whose transmit
/// aperture is that element alone.
struct TransmittingElement {
  Eigen::Vector3d position;  ///< mm
  double delay;              ///< its transmit delay, s (`Transmit::delayAt`)
};

/// The element of `event`'s transmit aperture when the aperture holds one
/// element, that element is one of `elementPositions` and the event's type
/// defines its delay; nothing otherwise.
///
/// One element cannot form a focused beam, a plane wave or a wave diverging
/// from a virtual source elsewhere: it sends its own spherical wave, from
/// its position, its transmit delay after the event's time zero. The echoes
/// that the acquisition records, and those that its simulations compute per
/// transmitting element, hold that wave.
std::optional<TransmittingElement> singleTransmittingElement(PulseEchoEvent const& event,
                                                             std::vector<Eigen::Vector3d> const& elementPositions);

/// Time in seconds that the transmitted wave of `event` needs to reach
/// `point`, counted from the event's time-zero point (c the event's speed of
/// sound, z its time-zero point, f its wave fiducial):
///
/// - one transmitting element (`singleTransmittingElement` of the
///   transducer's `elementPositions`), whatever the event type: the
///   element's delay + |point - element| / c;
/// - plane wave: ((point - z) . f) / c, f the unit direction;
/// - diverging wave: (|point - f| - |z - f|) / c, f the virtual source;
/// - focused, with w the wave start: (|z - f| + |point - f|) / c beyond the
///   focus ((f - w) . (point - f) > 0), else (|z - f| - |point - f|) / c;
/// - any other type: 0.
///
/// The beamforming kernel computes the same times in single precision
/// (`GPU::toEventInfos` gives it the wave of a single element).
double transmitTransitTime(Eigen::Vector3d const& point, PulseEchoEvent const& event,
                           std::vector<Eigen::Vector3d> const& elementPositions);

}  // namespace Valdoran::US
