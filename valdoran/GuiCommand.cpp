#include "GuiCommand.h"

#include "DemoChain.h"
#include "DemoPipeline.h"
#include "DemoWindow.h"

#include "host/core/Platform.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace Valdoran {
namespace {

/// Turns SIGINT and SIGTERM into a call on the GUI thread: the handler only
/// writes a byte into a pipe, which the event loop watches.
class InterruptWatch {
 public:
  template <typename F>
  explicit InterruptWatch(F&& onInterrupt) {
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [onInterrupt = std::forward<F>(onInterrupt)] {
      char byte;
      while (read(s_pipe[0], &byte, 1) > 0) {
      }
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

 private:
  static void handle(int) {
    int const saved = errno;
    char const byte = 1;
    (void)!write(s_pipe[1], &byte, 1);
    errno = saved;
  }

  static inline int s_pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> m_notifier;
  struct sigaction m_previousInterrupt {};
  struct sigaction m_previousTerminate {};
};

}  // namespace

bool GuiCommand::canOpenWindow(std::ostream& err) {
  std::string const platform = Platform::getEnvironmentVariable("QT_QPA_PLATFORM");
  bool const x11 = platform.empty() || platform.rfind("xcb", 0) == 0;
  if (x11 && Platform::getEnvironmentVariable("DISPLAY").empty()) {
    err << "valdoran gui: no display to open the window on (DISPLAY is not set)\n";
    return false;
  }
  return true;
}

int GuiCommand::run(std::ostream& out, std::ostream& err) const {
  // Declared first, so taken apart last: the window's controllers go before.
  DemoPipeline pipeline;
  if (!DemoChain("valdoran gui", m_options.simus).build(pipeline, out, err)) return 1;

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
  return 0;
}

}  // namespace Valdoran
