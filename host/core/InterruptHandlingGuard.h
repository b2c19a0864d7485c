#pragma once

#include <signal.h>

namespace Valdoran {

/// Keeps how the process handles a signal (SIGINT unless told otherwise)
/// while it lives and puts exactly that back when it goes. Python code may
/// take SIGINT over (importing Python's signal module does, when SIGINT has
/// its default action, to raise KeyboardInterrupt); once it no longer runs,
/// a Ctrl-C that Python kept would only be noted for Python code that never
/// comes, and be lost.
class InterruptHandlingGuard {
 public:
  /// How a signal is handled.
  enum class Handling { Default, Ignored, Handled };

  explicit InterruptHandlingGuard(int signal = SIGINT) : m_signal(signal) { sigaction(signal, nullptr, &m_previous); }
  ~InterruptHandlingGuard() { sigaction(m_signal, &m_previous, nullptr); }
  InterruptHandlingGuard(InterruptHandlingGuard const&) = delete;
  InterruptHandlingGuard& operator=(InterruptHandlingGuard const&) = delete;

  /// How the signal was handled when the guard was made.
  Handling previous() const { return handlingOf(m_previous); }
  /// How `signal` is handled now.
  static Handling current(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return handlingOf(action);
  }
  static Handling handlingOf(struct sigaction const& action) {
    if (action.sa_flags & SA_SIGINFO) return Handling::Handled;
    if (action.sa_handler == SIG_DFL) return Handling::Default;
    if (action.sa_handler == SIG_IGN) return Handling::Ignored;
    return Handling::Handled;
  }

 private:
  int m_signal;
  struct sigaction m_previous {};
};

}  // namespace Valdoran
