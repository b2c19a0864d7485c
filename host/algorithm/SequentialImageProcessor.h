#pragma once

#include "host/image/DataComponentList.h"
#include "host/image/SharedImage.h"

#include <atomic>
#include <memory>
#include <utility>

namespace Valdoran {

/// An algorithm that can process one image at a time (with the image's data
/// components), as stream executors do for every frame of a live stream.
class SequentialImageProcessor {
 public:
  using Result = std::pair<std::shared_ptr<SharedImage>, DataComponentList>;

  virtual ~SequentialImageProcessor() = default;

  /// Processes one image. A null image in the result reports failure.
  virtual Result processImage(SharedImage const& image, DataComponentList const& components) const = 0;

  /// In sequential mode the processor is fed frame after frame of one stream
  /// and may keep state between frames; off after construction.
  virtual void setSequentialMode(bool on) { m_sequentialMode.store(on); }
  virtual bool isSequentialMode() const { return m_sequentialMode.load(); }

 private:
  std::atomic<bool> m_sequentialMode{false};
};

}  // namespace Valdoran
