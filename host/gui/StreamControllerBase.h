#pragma once

#include "host/algorithm/AlgorithmController.h"
#include "host/core/SignalReceiver.h"

namespace Valdoran {

class Stream;

/// Base of the panels that drive the stream their algorithm makes (a stream
/// IO algorithm, a stream executor). `init` looks the stream up: afterwards
/// the base holds the algorithm's output stream, or none when the algorithm
/// has none (yet) or is no stream algorithm. It may run again, to follow an
/// algorithm that made its stream later.
///
/// The base does not own the stream. Derived panels whose callbacks use
/// their own members cut their connections (`disconnectAll`) first in their
/// destructors.
///
/// GUI thread only.
class StreamControllerBase : public AlgorithmController, public SignalReceiver {
 public:
  /// `startStream`: `init` also starts the stream it finds when it is not
  /// running (this host's choice of meaning for the flag). Panels that start
  /// their streams themselves pass false.
  StreamControllerBase(Algorithm* algorithm, bool startStream, QWidget* parent = nullptr)
      : AlgorithmController(algorithm, parent), m_startStream(startStream) {}
  ~StreamControllerBase() override = default;

  void init() override;

  /// The stream found by the last `init`; null before it or when none was found.
  Stream* stream() const { return m_stream; }
  bool startsStream() const { return m_startStream; }

 private:
  bool m_startStream;
  Stream* m_stream = nullptr;
};

}  // namespace Valdoran
