#pragma once

#include "host/gui/StreamControllerBase.h"

#include <memory>

class Ui_SingleImageStreamAlgorithmExecutorController;

namespace Valdoran::US {

class SingleImageStreamAlgorithmExecutor;

/// The panel of a `SingleImageStreamAlgorithmExecutor`. Until the executor
/// has its inner algorithm it offers a chooser for the algorithm's display
/// name, the executor's four parameters and "Start"; once the executor has
/// created the algorithm, the chooser, its label and "Start" disappear and
/// the algorithm's own controller, made by the host's factory registry, is
/// shown in the controller display that shows this panel, titled "Stream: "
/// and the algorithm's display name. That dependent controller belongs to
/// this panel; it is shown nowhere while this panel is in no display.
///
/// The panel keeps no copy of the executor's state: every edit goes to the
/// executor at once, and the panel follows the executor's parameter changes.
/// Both executor signals it listens to may fire on other threads (the output
/// change on the worker, or on the input stream's emitting thread when
/// blocking); their callbacks only post the update to the panel's (GUI)
/// thread. No exception leaves a handler: a failure is logged under
/// "SingleImageStreamAlgorithmExecutorController" and the panel shows what
/// the executor holds.
///
/// GUI thread only.
class SingleImageStreamAlgorithmExecutorController : public StreamControllerBase {
  Q_OBJECT

 public:
  explicit SingleImageStreamAlgorithmExecutorController(SingleImageStreamAlgorithmExecutor* executor);
  /// Cuts its subscriptions, then takes the dependent controller out of its
  /// display and deletes it.
  ~SingleImageStreamAlgorithmExecutorController() override;

  /// Connects the controls and follows the executor's output changes; goes
  /// straight to the inner algorithm's controller when the executor already
  /// has its algorithm and its output was taken.
  void init() override;

  /// The inner algorithm's controller; null until it was created.
  AlgorithmController* dependentController() const { return m_dependentController.get(); }

 public slots:
  void onQueueSizeChanged(int value);
  void onImageIndexChanged(int value);
  void onRunOnGPUChanged(bool value);
  void onBlockingChanged(bool value);
  /// Hands the chooser's text to the executor as the algorithm to create.
  void onStart();
  /// The executor has created its inner algorithm: shows its controller.
  void onOutputChanged();

 private:
  void updateGUI();
  void createDependentController();
  void removeDependentController();
  /// Runs a handler's work; a failure is logged and the controls are shown
  /// from the executor again.
  template <typename F>
  void guarded(char const* handler, F&& work);

  std::unique_ptr<Ui_SingleImageStreamAlgorithmExecutorController> m_form;
  SingleImageStreamAlgorithmExecutor* m_executor;
  std::unique_ptr<AlgorithmController> m_dependentController;
};

}  // namespace Valdoran::US
