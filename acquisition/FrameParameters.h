#pragma once

namespace Valdoran::US {

/// The compact record from which a frame acquisition is generated. Only the
/// group selected by `eventType` is used and stored. Units: millimetres,
/// seconds, hertz, millimetres per second, radians. The generation refuses
/// records outside the bounds of `AcquisitionLimits` before it starts.
struct FrameParameters {
  /// `EventType` value: 0 focused, 1 plane wave, 2 diverging wave.
  int eventType = 0;
  /// Deepest imaging depth.
  double endDepth = 0.0;
  double pulseFrequency = 0.0;
  /// Pulse length in cycles.
  double pulseLength = 0.0;
  double speedOfSound = 0.0;
  /// Aperture sizes (elements) handed to the event factories.
  int maxTransmitAperture = 0;
  int maxReceiveAperture = 0;
  double receiveSamplingFrequency = 0.0;

  struct Focused {
    /// Distance from a beam's origin to its focus.
    double focalDepth = 0.0;
    double steeringAngle = 0.0;
    /// Number of beams (events, scan lines).
    int numberFocusedBeamsTotal = 0;
  } focused;

  struct PlaneWave {
    /// Total span of the plane-wave angles.
    double planeAngleRange = 0.0;
    int numberApertures = 0;
    /// Angles transmitted from each sub-aperture.
    int numberEventsPerAperture = 0;
  } planeWave;

  struct DivergingWave {
    /// Distance of the virtual source behind the aperture centre.
    double virtualSourceDistance = 0.0;
    /// Total span of the steering angles.
    double steeringAngleRange = 0.0;
    int numberApertures = 0;
    /// Steering angles per sub-aperture.
    int numberEventsPerAperture = 0;
  } divergingWave;
};

}  // namespace Valdoran::US
