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
  InterruptHandlingGuard() { sigaction(SIGINT, nullptr, &m_previous); }
  ~InterruptHandlingGuard() { sigaction(SIGINT, &m_previous, nullptr); }
  InterruptHandlingGuard(InterruptHandlingGuard const&) = delete;
  InterruptHandlingGuard& operator=(InterruptHandlingGuard const&) = delete;

 private:
  struct sigaction m_previous {};
};

}  // namespace Valdoran
