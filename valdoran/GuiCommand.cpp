#include "GuiCommand.h"

#include "DemoChain.h"
#include "DemoPipeline.h"
#include "DemoWindow.h"

#include "host/core/Platform.h"
#include "host/core/String.h"
#include "host/core/TemporaryFile.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QtGlobal>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Valdoran {
namespace {

/// Turns SIGINT and SIGTERM into a call on the GUI thread: the handler only
/// writes the signal's number into a pipe, which the event loop watches.
class InterruptWatch {
 public:
  template <typename F>
  explicit InterruptWatch(F&& onInterrupt) {
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated,
                     [this, onInterrupt = std::forward<F>(onInterrupt)] {
                       unsigned char number;
                       while (read(s_pipe[0], &number, 1) > 0)
                         if (m_signal == 0) m_signal = number;
                       onInterrupt();
                     });
    struct sigaction action {};
    action.sa_handler = &InterruptWatch::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_previousInterrupt);
    sigaction(SIGTERM, &action, &m_previousTerminate);
  }
  ~InterruptWatch() {
    if (!m_notifier) return;
    sigaction(SIGINT, &m_previousInterrupt, nullptr);
    sigaction(SIGTERM, &m_previousTerminate, nullptr);
    m_notifier.reset();
    close(s_pipe[0]);
    close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
  }
  InterruptWatch(InterruptWatch const&) = delete;
  InterruptWatch& operator=(InterruptWatch const&) = delete;

  /// The first signal that arrived; 0 while none did.
  int signal() const { return m_signal; }

 private:
  static void handle(int signal) {
    int const saved = errno;
    auto const number = static_cast<unsigned char>(signal);
    (void)!write(s_pipe[1], &number, 1);
    errno = saved;
  }

  static inline int s_pipe[2] = {-1, -1};
  int m_signal = 0;
  std::unique_ptr<QSocketNotifier> m_notifier;
  struct sigaction m_previousInterrupt {};
  struct sigaction m_previousTerminate {};
};

/// While it lives, a display that goes away ends the program at once, with
/// status 1 and a message of its own. Once its connection to the X server
/// breaks, Qt's X11 platform warns "The X11 connection broke ..." and calls
/// exit(1) on the GUI thread: exit would destroy the program's static
/// objects (program caches, shader sources) while the chain's threads still
/// run on them, which corrupted the heap or crashed in most such ends. The
/// warning comes just before that exit, through Qt's message handler: there
/// the program removes its temporary files, as a termination does, and
/// leaves by _exit, which destroys nothing and waits for no thread. (An exit
/// handler would come too late: exit destroys what was made after the
/// handler was registered, the chain's caches among it, before calling it.)
class DisplayLossWatch {
 public:
  DisplayLossWatch(std::ostream& out, std::ostream& err) {
    s_out = &out;
    s_err = &err;
    s_display = String::printableLine(Platform::getEnvironmentVariable("DISPLAY"), 200);
    s_previous = qInstallMessageHandler(&DisplayLossWatch::handle);
  }
  ~DisplayLossWatch() { qInstallMessageHandler(s_previous.load()); }
  DisplayLossWatch(DisplayLossWatch const&) = delete;
  DisplayLossWatch& operator=(DisplayLossWatch const&) = delete;

 private:
  static void handle(QtMsgType type, QMessageLogContext const& context, QString const& message) {
    // Null only while this handler is being installed.
    if (QtMessageHandler const previous = s_previous.load()) previous(type, context, message);
    // Qt's xcb connection and its Xlib error handler both say so.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) leave();
  }

  [[noreturn]] static void leave() {
    Filesystem::TemporaryFile::removeAllBeforeExit();
    *s_err << "valdoran gui: the display \"" << s_display
           << "\" went away (the connection to its X server broke); the program ends" << std::endl;
    // The lines printed so far reach whoever reads them.
    s_out->flush();
    std::fflush(nullptr);
    _exit(1);
  }

  static inline std::atomic<QtMessageHandler> s_previous{nullptr};
  static inline std::ostream* s_out = nullptr;
  static inline std::ostream* s_err = nullptr;
  static inline std::string s_display;
};

/// Why no connection to the X server of `display` can be made, as Qt's X11
/// platform would make it; nothing when one can. A server that does not
/// answer within `timeout` counts as none (the attempt is left to itself).
std::optional<std::string> x11ConnectionProblem(std::string const& display, std::chrono::seconds timeout) {
  struct Attempt {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<int> error;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, display] {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    int const error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    attempt->error = error;
    attempt->finished.notify_one();
  }).detach();
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->finished.wait_for(lock, timeout, [&] { return attempt->error.has_value(); }))
    return "its X server did not answer within " + std::to_string(timeout.count()) + " s";
  switch (*attempt->error) {
    case 0:
      return std::nullopt;
    case XCB_CONN_CLOSED_PARSE_ERR:
      return std::string("that names no X display");
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return std::string("that display has no such screen");
    case XCB_CONN_ERROR:
      return std::string("no X server runs there, or it refused the connection");
    default:
      return "the connection to its X server failed (error " + std::to_string(*attempt->error) + ")";
  }
}

}  // namespace

bool GuiCommand::canOpenWindow(std::ostream& err) {
  std::string const platform = Platform::getEnvironmentVariable("QT_QPA_PLATFORM");
  bool const x11 = platform.empty() || platform.rfind("xcb", 0) == 0;
  if (!x11) return true;
  std::string const display = Platform::getEnvironmentVariable("DISPLAY");
  if (display.empty()) {
    err << "valdoran gui: no display to open the window on (DISPLAY is not set)\n";
    return false;
  }
  // Qt aborts the program when its connection fails: tried here first.
  if (std::optional<std::string> const problem = x11ConnectionProblem(display, DisplayTimeout)) {
    err << "valdoran gui: cannot open the window on the display \"" << String::printableLine(display, 200)
        << "\" (DISPLAY): " << *problem << "\n";
    return false;
  }
  return true;
}

int GuiCommand::run(std::ostream& out, std::ostream& err) const {
  // Before the chain's threads start, and gone after they were taken apart.
  DisplayLossWatch const displayLoss(out, err);
  // Declared before the window, so taken apart after it: the window's controllers go before.
  DemoPipeline pipeline;
  DemoChain chain("valdoran gui", m_options.simus);
  // A Ctrl-C that stopped SIMUS ends the program as one that stopped the window does.
  if (!chain.build(pipeline, out, err)) return chain.interrupted() ? 128 + SIGINT : 1;

  DemoWindow window(pipeline, {m_options.frameLimit, m_options.listWidgets}, out);
  if (!window.createControllers(err)) return 1;
  InterruptWatch interrupts([&window] { window.close(); });
  window.show();
  if (!pipeline.start()) {
    err << "valdoran gui: the chain did not start\n";
    return 1;
  }
  QApplication::exec();
  out << "Closed after " << window.framesShown() << " frames shown" << std::endl;
  // Ended by a signal, the program says so as a shell expects (130 for
  // SIGINT, 143 for SIGTERM); a window the user closed is a normal end.
  return interrupts.signal() != 0 ? 128 + interrupts.signal() : 0;
}

}  // namespace Valdoran
