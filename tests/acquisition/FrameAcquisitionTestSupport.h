#pragma once

#include "acquisition/FrameAcquisition.h"

#include "host/core/Properties.h"

#include <cstddef>
#include <vector>

namespace Valdoran::Test {

/// A linear array of 128 elements at 0.3 mm (x = -19.05 .. 19.05).
inline US::Transducer linear128() { return US::Transducer::createLinear(128, 0.3); }

/// A record with the common values used across the tests.
inline US::FrameParameters commonRecord(int eventType) {
  US::FrameParameters r;
  r.eventType = eventType;
  r.endDepth = 40.0;
  r.pulseFrequency = 5e6;
  r.pulseLength = 2.0;
  r.speedOfSound = 1.54e6;
  r.maxTransmitAperture = 64;
  r.maxReceiveAperture = 64;
  r.receiveSamplingFrequency = 2e7;
  return r;
}

inline US::FrameParameters focusedRecord(int beams, double steering = 0.0) {
  auto r = commonRecord(0);
  r.focused.focalDepth = 20.0;
  r.focused.steeringAngle = steering;
  r.focused.numberFocusedBeamsTotal = beams;
  return r;
}

inline US::FrameParameters planeWaveRecord(int apertures, int eventsPerAperture, double range) {
  auto r = commonRecord(1);
  r.planeWave.numberApertures = apertures;
  r.planeWave.numberEventsPerAperture = eventsPerAperture;
  r.planeWave.planeAngleRange = range;
  return r;
}

inline US::FrameParameters divergingRecord(int apertures, int eventsPerAperture, double range, double distance) {
  auto r = commonRecord(2);
  r.divergingWave.numberApertures = apertures;
  r.divergingWave.numberEventsPerAperture = eventsPerAperture;
  r.divergingWave.steeringAngleRange = range;
  r.divergingWave.virtualSourceDistance = distance;
  return r;
}

/// Keeps the first `count` regions of the "beamformingRois" block of a
/// frame acquisition's stored form `frame`; 0 leaves the block empty.
inline void keepStoredRegions(Properties& frame, std::size_t count) {
  Properties* block = frame.subProperties("beamformingRois");
  std::vector<Properties> kept;
  for (Properties const* region : block->subPropertiesList("rois"))
    if (kept.size() < count) kept.push_back(*region);
  block->removeSubProperties("rois");
  for (auto const& region : kept) block->addSubProperties(region);
}

}  // namespace Valdoran::Test
