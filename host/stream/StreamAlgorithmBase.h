#pragma once

#include "Stream.h"

#include "host/algorithm/OwningDataList.h"
#include "host/core/SignalReceiver.h"

#include <atomic>
#include <memory>

namespace Valdoran {

/// What algorithms whose output is a stream have in common: the stream, and
/// its hand-over to the host.
class StreamAlgorithmBase : public SignalReceiver {
 public:
  ~StreamAlgorithmBase() override = default;

  /// The output stream; null when there is none (yet, or any more).
  virtual Stream* stream() = 0;

  /// Hands the output stream over to the caller, who owns it from then on;
  /// empty when there is none or it was handed over before.
  virtual OwningDataList takeOutput() {
    OwningDataList output;
    Stream* const out = stream();
    if (!out || m_outputTaken.exchange(true)) return output;
    output.add(std::unique_ptr<Data>(out));
    return output;
  }

  /// Forgets the output stream (the host is about to delete it, or has).
  virtual void resetStream() = 0;

  bool isOutputTaken() const { return m_outputTaken.load(); }

 protected:
  /// For algorithms that replace their stream: a new stream is not handed over yet.
  void setOutputTaken(bool taken) { m_outputTaken.store(taken); }

 private:
  std::atomic<bool> m_outputTaken{false};
};

}  // namespace Valdoran
