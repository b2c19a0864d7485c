#pragma once

// The acquisition that `valdoran demo` images (valdoran/DemoChain.cpp), for
// the benchmarks that time its chain or its stages.

#include "acquisition/FrameAcquisition.h"
#include "acquisition/FrameParameters.h"
#include "acquisition/Transducer.h"

namespace Valdoran::Bench {

/// Depth the demo images down to, mm.
constexpr double kDemoDepth = 40.0;

/// Seven plane waves over 0.5 rad from a linear array of 192 elements at
/// 0.2 mm, 5 MHz pulses of 2 cycles, down to `kDemoDepth`, sampled at
/// `samplingFrequency` (Hz).
inline US::FrameAcquisition demoAcquisition(double samplingFrequency) {
  US::FrameParameters r;
  r.eventType = 1;
  r.endDepth = kDemoDepth;
  r.pulseFrequency = 5e6;
  r.pulseLength = 2.0;
  r.speedOfSound = 1.54e6;
  r.maxTransmitAperture = 192;
  r.maxReceiveAperture = 192;
  r.receiveSamplingFrequency = samplingFrequency;
  r.planeWave.planeAngleRange = 0.5;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = 7;
  return US::FrameAcquisition(US::Transducer::createLinear(192, 0.2), r);
}

}  // namespace Valdoran::Bench
