#pragma once

#include <cstdint>

namespace Valdoran {

class Stream;

/// One item emitted by a stream, stamped with two times in milliseconds:
/// the device's own clock and the arrival (wall-clock time of emission).
/// Items are shared read-only once emitted.
class StreamData {
 public:
  explicit StreamData(Stream const* stream) : m_stream(stream) {}
  virtual ~StreamData() = default;

  /// The stream that made the item (not owned; may be gone by the time a
  /// queued item is read).
  Stream const* stream() const { return m_stream; }

  std::uint64_t timestampDevice() const { return m_timestampDevice; }
  void setTimestampDevice(std::uint64_t milliseconds) { m_timestampDevice = milliseconds; }
  std::uint64_t timestampArrival() const { return m_timestampArrival; }
  void setTimestampArrival(std::uint64_t milliseconds) { m_timestampArrival = milliseconds; }

 private:
  Stream const* m_stream;
  std::uint64_t m_timestampDevice = 0;
  std::uint64_t m_timestampArrival = 0;
};

}  // namespace Valdoran
