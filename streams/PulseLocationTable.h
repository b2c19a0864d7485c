#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US {

class FrameAcquisition;

/// Where pulses start in one frame of channel data: for every event k,
/// receive channel c and pulse p the sample index at which the pulse begins,
/// at entry ((k * C) + c) * P + p; -1 means no pulse there, and entries no
/// rule writes hold 0. The simulated channel-data stream uploads it for its
/// compute program, which adds a waveform at every non-negative entry.
///
/// Sample n of an event's record lies at the event's receive start time +
/// n / fs, as for every reader of the record: a pulse arriving at time t
/// (seconds from the event's time zero) starts at sample (int)((t -
/// startTime) x fs), truncated toward zero. A pulse that starts a whole
/// sample or more before the record is left out (-1), also when its end
/// reaches into the record.
///
/// The layout follows event 0 of the frame acquisition: C = its receive
/// aperture size, A = its transmit aperture size, E = the number of events.
/// Entries that an inconsistent event would place outside its row (a larger
/// aperture, a channel mapping beyond C, a mapping shorter than the
/// aperture) are left out. Sizes are computed in 64 bits, and a table of
/// more than `MaximumEntries` entries is refused.
class PulseLocationTable {
 public:
  /// 2^26 entries, 256 MiB of 32-bit integers: well beyond any acquisition
  /// of a real probe, far below what would exhaust memory.
  static constexpr std::int64_t MaximumEntries = std::int64_t{1} << 26;

  /// The transmit pulse (P = 1): channel c of event k, whose element r is
  /// also in the event's transmit aperture, holds (int)((delay_r -
  /// startTime_k) x fs_k), truncated toward zero, with the element's transmit
  /// delay (seconds) and the event's receive start time and sampling
  /// frequency. A channel whose element does not transmit, or whose pulse
  /// lies before the record, holds -1. Nothing (after logging why) for a
  /// table beyond `MaximumEntries`. Exceptions of the acquisition model pass
  /// through.
  static std::optional<PulseLocationTable> transmit(FrameAcquisition const& acquisition);

  /// The echoes of point scatterers (P = A x S): for every receive element
  /// j (element r, channel `elementToChannelMapping[j]`), transmit element t
  /// (element e) and scatterer s, moved by t_k x `motion` in event k, the
  /// entry s x A + t holds (int)((((|x_e - p| / c_k + delay_t) + |x_r - p| /
  /// c_k) - startTime_k) x fs_k), truncated toward zero, in double precision,
  /// with the event's receive start time; -1 when the echo lies before the
  /// record. `startTimes` holds the time (seconds) at which every event
  /// starts within the sequence, which moves the phantom. Nothing
  /// (after logging why) for a table beyond `MaximumEntries`.
  static std::optional<PulseLocationTable> echo(FrameAcquisition const& acquisition,
                                                std::vector<double> const& startTimes,
                                                std::vector<Eigen::Vector3d> const& scatterers,
                                                Eigen::Vector3d const& motion);

  /// Why a table of these extents cannot be made, or nothing.
  static std::optional<std::string> sizeProblem(std::int64_t events, std::int64_t channels,
                                                std::int64_t pulsesPerChannel);

  int events() const { return m_events; }
  int channels() const { return m_channels; }
  int pulsesPerChannel() const { return m_pulses; }
  std::vector<std::int32_t> const& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }

  /// The entry of pulse `pulse` of `channel` in `event`.
  std::int32_t at(int event, int channel, int pulse) const { return m_entries[index(event, channel, pulse)]; }
  std::size_t index(int event, int channel, int pulse) const {
    return (static_cast<std::size_t>(event) * static_cast<std::size_t>(m_channels) + static_cast<std::size_t>(channel)) *
               static_cast<std::size_t>(m_pulses) +
           static_cast<std::size_t>(pulse);
  }

 private:
  PulseLocationTable(int events, int channels, int pulses);

  int m_events;
  int m_channels;
  int m_pulses;
  std::vector<std::int32_t> m_entries;
};

}  // namespace Valdoran::US
