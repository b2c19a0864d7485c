#pragma once

#include "EventType.h"
#include "Transducer.h"

#include "host/core/DataComponentBase.h"

#include <Eigen/Core>

#include <optional>
#include <utility>
#include <vector>

namespace Valdoran::US {

/// One transmission of the probe and the reception that follows it.
/// Positions in millimetres in the transducer's frame, times in seconds,
/// frequencies in hertz, speeds in millimetres per second.
///
/// Stored form: sub-block "transmit" ("pulseFrequency", "pulseLength",
/// "speedOfSound", "apertureFirst", "apertureLast", "eventType",
/// "timeZeroPoint", "waveFiducial", "waveStart") and sub-block "receive"
/// ("apertureFirst", "apertureLast", "samplingFrequency", "startTime",
/// "endTime", "elementToChannelMapping", and "demodulationFrequency" only
/// when one is recorded).
class PulseEchoEvent : public DataComponent<PulseEchoEvent> {
 public:
  struct Transmit {
    double pulseFrequency = 0.0;
    /// Pulse length in cycles of the pulse frequency.
    double pulseLength = 0.0;
    double speedOfSound = 0.0;
    /// First and last (inclusive) element of the transmit aperture;
    /// last = first - 1 is an empty aperture.
    int apertureFirst = 0;
    int apertureLast = -1;
    EventType eventType = EventType::Focused;
    /// Where the event's time is counted from: transmit delays are zero here.
    Eigen::Vector3d timeZeroPoint = Eigen::Vector3d::Zero();
    /// Focal point, unit propagation direction or virtual source, by `eventType`.
    Eigen::Vector3d waveFiducial = Eigen::Vector3d::Zero();
    /// The point on the array the wave is launched from.
    Eigen::Vector3d waveStart = Eigen::Vector3d::Zero();

    /// Transmit delay in seconds of every transmit-aperture element, first to
    /// last. Delays in (-1e-20, 0) become 0; warns when a delay is negative and
    /// when none lies within 1 ns of zero. An aperture reaching outside the transducer's
    /// elements throws `std::out_of_range`.
    std::vector<double> calculateDelays(Transducer const& transducer) const;
    /// The transmit delay in seconds that `calculateDelays` gives an element
    /// at `position`, without its warnings; nothing for an event type that
    /// defines no delays.
    std::optional<double> delayAt(Eigen::Vector3d const& position) const;

    /// Every field but `waveStart`, exactly.
    bool operator==(Transmit const& other) const;
    bool operator!=(Transmit const& other) const { return !(*this == other); }
  };

  struct Receive {
    int apertureFirst = 0;
    int apertureLast = -1;
    double samplingFrequency = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
    /// Entry k: the receive channel recording element apertureFirst + k.
    std::vector<int> elementToChannelMapping;
    /// The frequency (Hz) that the event's IQ samples were mixed down with,
    /// recorded where it differs from the transmit pulse frequency, which
    /// holds otherwise (see `PulseEchoEvent::demodulationFrequency`). IQ
    /// data demodulated elsewhere record it here too.
    std::optional<double> demodulationFrequency;

    bool operator==(Receive const& other) const;
    bool operator!=(Receive const& other) const { return !(*this == other); }
  };

  /// Focused beam from `origin` towards `focalPoint`.
  static PulseEchoEvent createFocused(Transducer const& transducer, Eigen::Vector3d const& origin,
                                      Eigen::Vector3d const& focalPoint, int transmitApertureSize,
                                      int receiveApertureSize);
  /// Plane wave from `origin` steered by `angle` (radians, from +y towards +x).
  static PulseEchoEvent createPlaneWave(Transducer const& transducer, Eigen::Vector3d const& origin, double angle,
                                        int transmitApertureSize, int receiveApertureSize);
  /// Diverging wave from `origin` whose virtual source is `virtualSource`.
  static PulseEchoEvent createDivergingWave(Transducer const& transducer, Eigen::Vector3d const& origin,
                                            Eigen::Vector3d const& virtualSource, int transmitApertureSize,
                                            int receiveApertureSize);

  /// The frequency (Hz) that the event's IQ samples were mixed down with:
  /// the recorded `receive.demodulationFrequency`, else the transmit pulse
  /// frequency. Beamforming rotates IQ samples back at this frequency.
  double demodulationFrequency() const;

  /// Transmit and receive equal; the base is not compared.
  bool operator==(PulseEchoEvent const& other) const;
  bool operator!=(PulseEchoEvent const& other) const { return !(*this == other); }

  std::string id() const override { return "PulseEchoEvent"; }

  /// Needs both sub-blocks (otherwise nothing changes); reads every key
  /// present and tests nothing.
  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

  Transmit transmit;
  Receive receive;
};

/// The `size` elements nearest to `point` as (first, last); the whole array
/// when `size` is at least the element count. Ties at the threshold distance
/// lean towards lower indices. A size of 0 or less logs "empty aperture
/// requested" and gives nothing.
std::optional<std::pair<int, int>> calculateAperture(Transducer const& transducer, Eigen::Vector3d const& point,
                                                     int size);

/// Channel (element mod `numChannels`, truncating) of every element from
/// `first` to `last`. A channel count of 0 throws `std::invalid_argument`.
std::vector<int> calculateElementToChannelMapping(int first, int last, int numChannels);

}  // namespace Valdoran::US
