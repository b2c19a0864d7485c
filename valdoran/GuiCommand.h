#pragma once

#include <chrono>
#include <ostream>

namespace Valdoran {

/// `valdoran gui [--simus] [--frames N] [--list-widgets]`: the chain of
/// `DemoChain` in a window (`DemoWindow`), live, until the window is closed
/// or the program is interrupted (SIGINT, SIGTERM), which close it the same
/// way: the chain stops, the controllers go, then the chain is taken apart.
///
/// A `QApplication` must exist and the plugins be loaded before `run`.
class GuiCommand {
 public:
  struct Options {
    bool simus = false;
    /// Close the window after this many frames shown; 0 never.
    int frameLimit = 0;
    bool listWidgets = false;
  };

  explicit GuiCommand(Options options) : m_options(options) {}

  /// How long the X server named by DISPLAY may take to accept a connection.
  static constexpr std::chrono::seconds DisplayTimeout{20};

  /// Whether a window can be opened: Qt's X11 platform needs DISPLAY to
  /// name a display whose X server accepts a connection; reports to `err`,
  /// naming the display, when not. Checked before the application is made,
  /// which would abort without one.
  static bool canOpenWindow(std::ostream& err);

  /// Builds the chain, shows the window and runs until it closes. Reports
  /// progress to `out` and problems to `err`; returns the exit code: 0 when
  /// the window was closed or showed its frames, 128 + the signal's number
  /// when SIGINT or SIGTERM ended it (130, 143). A display that goes away
  /// meanwhile ends the process at once with 1, after reporting to `err`
  /// and removing the temporary files, without taking anything apart: the
  /// chain's threads may be in the middle of a frame.
  int run(std::ostream& out, std::ostream& err) const;

 private:
  Options m_options;
};

}  // namespace Valdoran
