#pragma once

#include <vector_types.h>

#include <cstddef>
#include <cstdint>

namespace Valdoran::US {
class PulseEchoEvent;
}

namespace Valdoran::US::GPU {

/// What the beamforming kernel knows of one pulse-echo event. The records are
/// uploaded as one packed little-endian array, record i at byte 64 x i; every
/// floating-point field is the event's double rounded to the nearest float.
struct EventInfo {
  float speedOfSound;      ///< transmit speed of sound, mm/s
  /// The frequency IQ samples are rotated back at, Hz: the event's
  /// `demodulationFrequency()`, which is its transmit pulse frequency unless
  /// the IQ data were mixed down at another one.
  float pulseFrequency;
  std::int32_t eventType;  ///< 0 focused, 1 plane wave, 2 diverging wave
  float3 timeZeroPoint;    ///< mm
  float3 waveFiducial;     ///< focus, unit propagation direction or virtual source
  float3 waveStart;        ///< mm
  std::int32_t apertureFirst;  ///< first element of the receive aperture
  std::int32_t apertureLast;   ///< last element of the receive aperture (inclusive)
  float samplingFrequency;     ///< receive sampling frequency, Hz
  float startTime;             ///< receive start time, s
};

static_assert(sizeof(EventInfo) == 64, "EventInfo is a 64-byte upload record");
static_assert(alignof(float3) == 4, "float3 is three packed floats");
static_assert(offsetof(EventInfo, speedOfSound) == 0 && offsetof(EventInfo, pulseFrequency) == 4 &&
                  offsetof(EventInfo, eventType) == 8 && offsetof(EventInfo, timeZeroPoint) == 12 &&
                  offsetof(EventInfo, waveFiducial) == 24 && offsetof(EventInfo, waveStart) == 36 &&
                  offsetof(EventInfo, apertureFirst) == 48 && offsetof(EventInfo, apertureLast) == 52 &&
                  offsetof(EventInfo, samplingFrequency) == 56 && offsetof(EventInfo, startTime) == 60,
              "EventInfo field offsets are part of the upload format");

/// The record of `event`: its transmit fields (the pulse frequency being the
/// one its IQ samples were demodulated at) and receive aperture, sampling
/// frequency and start time, each double rounded to the nearest float.
EventInfo toEventInfo(PulseEchoEvent const& event);

}  // namespace Valdoran::US::GPU
