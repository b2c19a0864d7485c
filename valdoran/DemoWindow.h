#pragma once

#include "host/algorithm/AlgorithmController.h"

#include <QMainWindow>

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

namespace Valdoran {

class BModeView;
class ControllerDisplay;
class DemoPipeline;

/// The main window of `valdoran gui`, the host's stand-in: the controllers
/// of the chain's algorithms (the simulated stream's on the "Stream" tab,
/// the executors' and, once they run, their algorithms' own on the
/// "Processing" tab) beside a view of the latest B-mode frame, which follows
/// the chain as its frames arrive.
///
/// The window drives a built pipeline that outlives it; closing it stops the
/// chain, and the controllers go with the window, before the pipeline is
/// taken apart. GUI thread only, except where said.
class DemoWindow : public QMainWindow {
 public:
  struct Options {
    /// Close the window once this many frames have been shown; 0 never.
    int frameLimit = 0;
    /// Print the window's named widgets and controllers once the first
    /// frame is shown.
    bool listWidgets = false;
  };

  /// `out` receives a line per frame shown (and the listing).
  DemoWindow(DemoPipeline& pipeline, Options options, std::ostream& out);
  ~DemoWindow() override;

  /// Creates, shows and initialises the controllers of the pipeline's
  /// algorithms, and has the frames reach the view; false after reporting
  /// to `err` when one cannot be made. Before the chain starts, so that the
  /// executors' controllers see their algorithms being created.
  bool createControllers(std::ostream& err);

  int framesShown() const { return m_framesShown; }
  BModeView* view() const { return m_view; }

 protected:
  /// Stops the chain: no frame and no stream callback arrives afterwards.
  void closeEvent(QCloseEvent* event) override;

 private:
  bool addController(ControllerDisplay& display, Algorithm* algorithm, std::ostream& err);
  /// Any thread: asks the GUI thread to show the latest frame, once per batch.
  void onFrameArrived();
  void showLatestFrame();
  void listWidgets();

  DemoPipeline& m_pipeline;
  Options m_options;
  std::ostream& m_out;
  BModeView* m_view;
  ControllerDisplay* m_streamControllers;
  ControllerDisplay* m_processingControllers;
  std::vector<std::unique_ptr<AlgorithmController>> m_controllers;
  std::atomic<bool> m_framePending{false};
  int m_framesShown = 0;
  bool m_closing = false;
};

}  // namespace Valdoran
