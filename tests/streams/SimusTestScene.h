#pragma once

#include "acquisition/FrameAcquisition.h"
#include "acquisition/PulseEchoEvent.h"
#include "acquisition/Transducer.h"
#include "tests/support/EnvironmentGuard.h"

#include <Eigen/Core>

#include <vector>

namespace Valdoran::Test {

/// Speed of sound (mm/s), sampling and pulse frequencies (Hz) of the scene.
constexpr double kSpeedOfSound = 1.54e6;
constexpr double kSamplingFrequency = 1e7;
constexpr double kPulseFrequency = 2e6;

/// A small acquisition that SIMUS simulates in moments: a linear array of 8
/// elements 0.3 mm apart, two plane waves straight down, received by all 8
/// elements to 10 mm depth. The second event's time zero lies 3 mm behind
/// the array, so all its elements fire 3 mm / c later than the first's.
inline US::FrameAcquisition tinyAcquisition() {
  auto transducer = US::Transducer::createLinear(8, 0.3);
  std::vector<US::PulseEchoEvent> events;
  for (int k = 0; k < 2; ++k) {
    auto event = US::PulseEchoEvent::createPlaneWave(transducer, Eigen::Vector3d::Zero(), 0.0, 8, 8);
    event.transmit.pulseFrequency = kPulseFrequency;
    event.transmit.pulseLength = 2.0;
    event.transmit.speedOfSound = kSpeedOfSound;
    event.transmit.timeZeroPoint = Eigen::Vector3d(0.0, k == 0 ? 0.0 : -3.0, 0.0);
    event.receive.samplingFrequency = kSamplingFrequency;
    event.receive.startTime = 0.0;
    event.receive.endTime = 2.0 * 10.0 / kSpeedOfSound;
    events.push_back(event);
  }
  return US::FrameAcquisition(transducer, events);
}

/// The scene's point scatterers (millimetres, depth along y).
inline std::vector<Eigen::Vector3d> tinyScatterers() { return {{0.0, 6.0, 0.0}, {0.6, 8.0, 0.0}}; }

/// No motion between the two events.
inline std::vector<Eigen::Vector3d> restingOffsets() { return {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()}; }

}  // namespace Valdoran::Test
