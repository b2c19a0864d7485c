#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/core/Properties.h"
#include "host/core/Signal.h"
#include "host/image/SharedImage.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/Stream.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Valdoran {

/// A live imaging chain built from the loaded plugins as a host builds it:
/// the IO algorithm "Simulated Ultrasound Channel Data" creates the source
/// stream, and one "Execute Stream Algorithm" executor per stage runs
/// "Filter Channel Data", "Beamforming", "Envelope Detection", "Log
/// Compression" and "Scan-conversion for Ultrafast Imaging" on every frame. Each algorithm is found in the
/// factory registry by its display name and configured through its
/// properties. The frames leaving the last stage are queued for `nextFrame`.
///
/// Starting the last stage's output starts the whole chain back to the
/// source; the pipeline stops it and takes it apart stage by stage, last
/// stage first, when it goes.
///
/// The algorithms stay with the pipeline, so that a user interface can show
/// their controllers: the source's IO algorithm (which still refers to the
/// stream it made) and the executors. Controllers go before the pipeline is
/// taken apart; `halt` stops the chain without taking it apart, for that.
class DemoPipeline {
 public:
  /// One B-mode frame at the end of the chain.
  struct Frame {
    std::shared_ptr<SharedImage> image;
    std::uint64_t deviceTime = 0;
    std::chrono::steady_clock::time_point received;
  };

  /// The settings of every stage.
  struct Settings {
    Properties stream;
    Properties filter;
    Properties beamforming;
    Properties envelope;
    Properties compression;
    Properties scanConversion;
    /// Frames each executor keeps waiting (the oldest go when more arrive).
    int queueSize = 2;
  };

  DemoPipeline() = default;
  ~DemoPipeline();
  DemoPipeline(DemoPipeline const&) = delete;
  DemoPipeline& operator=(DemoPipeline const&) = delete;

  /// Creates the source stream (opened, not started) with `settings.stream`;
  /// false after reporting to `err`.
  bool createSource(Properties const& settings, std::ostream& err);
  /// The source stream, null before `createSource`.
  Stream* source() const { return m_source.get(); }
  /// The IO algorithm that made the source stream, null before `createSource`.
  Algorithm* sourceAlgorithm() const { return m_sourceAlgorithm.get(); }
  /// The executors of the stages, in chain order.
  std::vector<Algorithm*> stages() const;

  /// The first item the source emits once started (it is stopped again
  /// afterwards), as a set sharing its images; null after `timeout`.
  std::shared_ptr<SharedImageSet> sampleSource(std::chrono::milliseconds timeout);

  /// Runs `name` once over `input` (the host's way for image sets) with
  /// `settings`; null after reporting to `err`.
  static std::unique_ptr<SharedImageSet> runAlgorithm(std::string const& name, SharedImageSet& input,
                                                      Properties const& settings, std::ostream& err);

  /// Attaches the five stages to the source; false after reporting.
  bool attachStages(Settings const& settings, std::ostream& err);
  /// Starts the chain from its end; false when it does not start.
  bool start();
  /// The next frame at the end of the chain, waiting at most `timeout`.
  std::optional<Frame> nextFrame(std::chrono::milliseconds timeout);
  /// Called on the emitting thread after each frame is queued for
  /// `nextFrame`; it must not block. Empty turns it off.
  void setFrameListener(std::function<void()> listener);
  /// Stops the chain (from its end) and delivers no more frames; the stages
  /// and the source stay, stopped.
  void halt();
  /// Stops the chain (from its end) and takes it apart.
  void stop();

 private:
  /// An executor stage over `input` running `name` with `settings`.
  bool attachStage(Stream& input, std::string const& name, Properties const& settings, int queueSize,
                   std::ostream& err);
  Stream* lastOutput() const;

  std::unique_ptr<Algorithm> m_sourceAlgorithm;
  std::unique_ptr<Stream> m_source;
  std::vector<std::unique_ptr<Algorithm>> m_stages;
  std::shared_ptr<SignalConnection> m_connection;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<Frame> m_frames;
  std::function<void()> m_frameListener;
};

}  // namespace Valdoran
