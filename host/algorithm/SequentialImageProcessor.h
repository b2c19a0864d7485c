#pragma once

#include "host/image/DataComponentList.h"
#include "host/image/SharedImage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Valdoran {

class Progress;
class SharedImageSet;

/// An algorithm that can process one image at a time (with the image's data
/// components), as stream executors do for every frame of a live stream.
class SequentialImageProcessor {
 public:
  using Result = std::pair<std::shared_ptr<SharedImage>, DataComponentList>;

  virtual ~SequentialImageProcessor() = default;

  /// Processes one image. A null image in the result reports failure.
  virtual Result processImage(SharedImage const& image, DataComponentList const& components) const = 0;

  /// The result that reports failure: no image, no components.
  static Result failure() { return {nullptr, DataComponentList()}; }

  /// In sequential mode the processor is fed frame after frame of one stream
  /// and may keep state between frames; off after construction.
  virtual void setSequentialMode(bool on) { m_sequentialMode.store(on); }
  virtual bool isSequentialMode() const { return m_sequentialMode.load(); }

 protected:
  /// How `processFrames` runs over an image set.
  struct FrameRun {
    /// With a progress object and a task name, a task of one step per frame
    /// is added, advanced per frame and checked for cancellation.
    Progress* progress = nullptr;
    std::string taskName;
    /// Log category and the text before "<index> of <count>" of the error
    /// logged for a frame that fails.
    std::string category;
    std::string failureText;
    /// The component list handed to `processImage` for frame i; the frame's
    /// own list when not set.
    std::function<DataComponentList(std::size_t)> components;
  };

  /// Processes every frame of `input` and appends the results (image, its
  /// component list, the input frame's timestamp) to `output`. Returns the
  /// status the run ends with: 0 when every frame succeeded; 1 after logging a
  /// failed frame; 8 when the task was cancelled. On anything but 0, and when
  /// an exception leaves a frame, `output` is discarded (the exception then
  /// passes on), so a run cut short never hands on part of its frames.
  int processFrames(SharedImageSet const& input, std::unique_ptr<SharedImageSet>& output, FrameRun const& run) const;

 private:
  std::atomic<bool> m_sequentialMode{false};
};

}  // namespace Valdoran
