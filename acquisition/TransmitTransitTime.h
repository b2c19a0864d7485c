#pragma once

#include "PulseEchoEvent.h"

#include <Eigen/Core>

namespace Valdoran::US {

/// Time in seconds that the transmitted wave of `event` needs to reach
/// `point`, counted from the event's time-zero point (c the event's speed of
/// sound, z its time-zero point, f its wave fiducial):
///
/// - plane wave: ((point - z) . f) / c, f the unit direction;
/// - diverging wave: (|point - f| - |z - f|) / c, f the virtual source;
/// - focused, with w the wave start: (|z - f| + |point - f|) / c beyond the
///   focus ((f - w) . (point - f) > 0), else (|z - f| - |point - f|) / c;
/// - any other type: 0.
///
/// The beamforming kernel uses the same formulas in single precision.
double transmitTransitTime(Eigen::Vector3d const& point, PulseEchoEvent const& event);

}  // namespace Valdoran::US
