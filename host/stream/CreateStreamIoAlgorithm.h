#pragma once

#include "StreamIoAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <exception>
#include <memory>

namespace Valdoran {

/// The IO algorithm that creates a stream of type S (default-constructible,
/// configurable), applies the configuration given beforehand, opens and
/// starts it (by default, per `AutoOpen` and `AutoStart`) and hands it over
/// as its output.
///
/// The algorithm owns its stream until the output is taken; a stream it
/// still owns is destroyed when it is replaced (`resetStream`, a later
/// `compute`), when opening or starting it throws, and when the algorithm
/// goes.
///
/// Stored form: whatever S reads, plus the flags "open" (else "autoOpen",
/// else "connect") and "start" (else "autoStart"), which are read but not
/// written. Runs on the calling thread (the GUI thread): `compute` blocks
/// while the stream opens and starts.
template <typename S, bool AutoOpen, bool AutoStart>
class CreateStreamIoAlgorithm : public StreamIoAlgorithm {
 public:
  CreateStreamIoAlgorithm() = default;
  ~CreateStreamIoAlgorithm() override {
    // Nobody else owns a stream that was never handed over.
    if (!isOutputTaken()) delete m_stream;
  }
  CreateStreamIoAlgorithm(CreateStreamIoAlgorithm const&) = delete;
  CreateStreamIoAlgorithm& operator=(CreateStreamIoAlgorithm const&) = delete;

  /// The current stream, or null.
  S* stream() override { return m_stream; }

  /// Destroys the current stream unless it was handed over, and forgets it.
  void resetStream() override {
    if (!isOutputTaken()) delete m_stream;
    m_stream = nullptr;
    setOutputTaken(false);
  }

  /// Creates a new stream on the calling thread and sets it up (`setStream`).
  void compute() override { setStream(new S()); }

  /// Replaces the current stream by `stream` (taking ownership), configures
  /// it with the stored configuration, then opens and starts it as the flags
  /// say. Status 0 when the last step that ran succeeded, else 1; a stream
  /// that cannot be opened or started stays held. A standard exception in
  /// any step is logged ("Could not instantiate a new Stream: ...") and
  /// destroys the stream: the algorithm then holds none, status 1.
  void setStream(S* stream) {
    std::unique_ptr<S> incoming(stream);
    try {
      resetStream();
      if (!incoming) {
        setStatus(Error);
        return;
      }
      m_stream = incoming.release();
      if (m_storedConfiguration) m_stream->configure(m_storedConfiguration.get());
      if (!m_autoOpen) {
        setStatus(Success);
        return;
      }
      bool result = m_stream->openAsync().get();
      if (m_autoStart) {
        if (!result) {
          setStatus(Error);
          return;
        }
        result = m_stream->startAsync().get();
      }
      setStatus(result ? Success : Error);
    } catch (std::exception const& e) {
      VALDORAN_LOG(Log::Error, "CreateStreamIoAlgorithm", "Could not instantiate a new Stream: " << e.what());
      // The stream was made here and never handed over: it goes with the failure.
      if (m_stream && !isOutputTaken()) delete m_stream;
      m_stream = nullptr;
      setStatus(Error);
    }
  }

  /// Keeps a copy of `properties` for every stream created later, hands them
  /// to the current stream and reads the open and start flags.
  void configure(Properties const* properties) override {
    if (!properties) return;
    m_storedConfiguration = std::make_unique<Properties>(*properties);
    if (m_stream) m_stream->configure(properties);
    for (char const* key : {"open", "autoOpen", "connect"})
      if (properties->param(key, m_autoOpen)) break;
    for (char const* key : {"start", "autoStart"})
      if (properties->param(key, m_autoStart)) break;
  }

  /// The stream's configuration, or the stored one while there is no stream.
  void configuration(Properties* properties) const override {
    if (!properties) return;
    if (m_stream)
      m_stream->configuration(properties);
    else if (m_storedConfiguration)
      properties->copyFrom(*m_storedConfiguration);
  }

  bool autoOpen() const { return m_autoOpen; }
  bool autoStart() const { return m_autoStart; }

 private:
  S* m_stream = nullptr;
  std::unique_ptr<Properties> m_storedConfiguration;
  bool m_autoOpen = AutoOpen;
  bool m_autoStart = AutoStart;
};

}  // namespace Valdoran
