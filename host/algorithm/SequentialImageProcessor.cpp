/*
 * Feeds each frame of an image set through processImage and collects the results, stopping on
 * cancellation or at the first failed frame.
 */
#include "SequentialImageProcessor.h"

#include "Algorithm.h"
#include "Progress.h"

#include "host/core/Log.h"
#include "host/image/SharedImageSet.h"

namespace Valdoran {

int SequentialImageProcessor::processFrames(SharedImageSet const& input, std::unique_ptr<SharedImageSet>& output,
                                            FrameRun const& run) const {
  std::size_t const count = input.size();
  // Without a progress object or a task name there is no task, so cancellation is never checked.
  Progress::Task* task =
      run.progress && !run.taskName.empty() ? run.progress->addTask(run.taskName, static_cast<int>(count)) : nullptr;
  if (task) task->setCurrentStep(0);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      if (task) {
        // Checked before each frame, so a cancel stops the run before the next frame.
        if (task->wasCancelled()) {
          output.reset();
          return Algorithm::Cancelled;
        }
        task->incrementStep();
      }
      DataComponentList assembled;
      // `assembled` keeps a built list alive while `components` points at it.
      DataComponentList const* components = &input.elementwiseComponents().components(i);
      if (run.components) {
        assembled = run.components(i);
        components = &assembled;
      }
      auto [image, resultComponents] = processImage(*input.get(static_cast<int>(i)), *components);
      if (!image) {
        VALDORAN_LOG(Log::Error, run.category, run.failureText << i << " of " << count);
        output.reset();
        return Algorithm::Error;
      }
      output->add(std::move(image));
      // The new frame's index; it equals i only when output started empty.
      std::size_t const frame = output->size() - 1;
      output->elementwiseComponents().components(frame) = std::move(resultComponents);
      output->setTimestamp(frame, input.timestamp(i));
    }
  } catch (...) {
    output.reset();
    throw;
  }
  return Algorithm::Success;
}

}  // namespace Valdoran
