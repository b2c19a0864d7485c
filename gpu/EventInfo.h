#pragma once

#include <vector_types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Valdoran::US {
class FrameAcquisition;
}

namespace Valdoran::US::GPU {

/// What the beamforming kernel knows of one pulse-echo event. The records are
/// uploaded as one packed little-endian array, record i at byte 64 x i; every
/// floating-point field is the event's double rounded to the nearest float.
///
/// The transmit fields describe the wave that the event sends, which the
/// kernel times. An event of one transmitting element sends that element's
/// spherical wave, whatever its type says (`singleTransmittingElement`):
/// its record is a diverging wave whose virtual source, time-zero point and
/// wave start are the element's position, and whose start time is the
/// receive start time counted from the moment the element fires, the
/// receive start time minus the element's transmit delay. Its transmit
/// time |p - element| / c and that start time place every echo where the
/// delay + |p - element| / c from the event's time zero places it.
struct EventInfo {
  float speedOfSound;      ///< transmit speed of sound, mm/s
  /// The frequency IQ samples are rotated back at, Hz: the event's
  /// `demodulationFrequency()`, which is its transmit pulse frequency unless
  /// the IQ data were mixed down at another one.
  float pulseFrequency;
  std::int32_t eventType;  ///< 0 focused, 1 plane wave, 2 diverging wave (and a single element's wave)
  float3 timeZeroPoint;    ///< mm
  float3 waveFiducial;     ///< focus, unit propagation direction or virtual source
  float3 waveStart;        ///< mm
  std::int32_t apertureFirst;  ///< first element of the receive aperture
  std::int32_t apertureLast;   ///< last element of the receive aperture (inclusive)
  float samplingFrequency;     ///< receive sampling frequency, Hz
  float startTime;             ///< receive start time, s (from a single element's firing)
};

static_assert(sizeof(EventInfo) == 64, "EventInfo is a 64-byte upload record");
static_assert(alignof(float3) == 4, "float3 is three packed floats");
static_assert(offsetof(EventInfo, speedOfSound) == 0 && offsetof(EventInfo, pulseFrequency) == 4 &&
                  offsetof(EventInfo, eventType) == 8 && offsetof(EventInfo, timeZeroPoint) == 12 &&
                  offsetof(EventInfo, waveFiducial) == 24 && offsetof(EventInfo, waveStart) == 36 &&
                  offsetof(EventInfo, apertureFirst) == 48 && offsetof(EventInfo, apertureLast) == 52 &&
                  offsetof(EventInfo, samplingFrequency) == 56 && offsetof(EventInfo, startTime) == 60,
              "EventInfo field offsets are part of the upload format");

/// The record of every event of `acquisition`, in event order: each event's
/// transmit fields (the pulse frequency being the one its IQ samples were
/// demodulated at) and receive aperture, sampling frequency and start time,
/// each double rounded to the nearest float; for an event of one
/// transmitting element of the acquisition's transducer, the wave and start
/// time of that element (see `EventInfo`).
std::vector<EventInfo> toEventInfos(FrameAcquisition const& acquisition);

}  // namespace Valdoran::US::GPU
