#pragma once

#include <signal.h>

namespace Valdoran {

/// Keeps how the process handles SIGINT while it lives and puts exactly that
/// back when it goes. Python code may take SIGINT over (importing Python's
/// signal module does, when SIGINT has its default action, to raise
/// KeyboardInterrupt); once it no longer runs, a Ctrl-C that Python kept
/// would only be noted for Python code that never comes, and be lost.
class InterruptHandlingGuard {
 public:
  /// How SIGINT was handled when the guard was made.
  enum class Handling { Default, Ignored, Handled };

  InterruptHandlingGuard() { sigaction(SIGINT, nullptr, &m_previous); }
  ~InterruptHandlingGuard() { sigaction(SIGINT, &m_previous, nullptr); }
  InterruptHandlingGuard(InterruptHandlingGuard const&) = delete;
  InterruptHandlingGuard& operator=(InterruptHandlingGuard const&) = delete;

  Handling previous() const {
    if (m_previous.sa_flags & SA_SIGINFO) return Handling::Handled;
    if (m_previous.sa_handler == SIG_DFL) return Handling::Default;
    if (m_previous.sa_handler == SIG_IGN) return Handling::Ignored;
    return Handling::Handled;
  }

 private:
  struct sigaction m_previous {};
};

}  // namespace Valdoran
