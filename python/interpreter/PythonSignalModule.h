#pragma once

#include "GilLock.h"

#include "host/core/InterruptHandlingGuard.h"

namespace Valdoran::PythonEmbedding {

/// Python's signal module as the interpreter needs it: the record it keeps
/// of how each signal is handled (what `signal.getsignal` answers, and what
/// Python does with a signal that its own C handler noted), kept in step
/// with the process. The caller holds the lock; only Python's main thread
/// (the one that started Python) may change handlers.
class PythonSignalModule {
 public:
  /// Whether the module was loaded. Loading it takes SIGINT over, where it
  /// has its default action then, to raise KeyboardInterrupt.
  static bool loaded();
  /// Loads it (for a caller that keeps it from taking SIGINT over,
  /// `SigintKeptFromPython`); a failure leaves no pending error.
  static void load();

  /// `signal.getsignal(signal)`: a new reference, or null (no pending error)
  /// when the module is not loaded or the call fails.
  static PyRef handler(int signal);
  /// `signal.signal(signal, handler)`, which also sets the process's
  /// handling. False when it failed: a Ctrl-C that Python had noted before
  /// is raised by the call instead, and that KeyboardInterrupt is left
  /// pending; any other error is cleared.
  static bool setHandler(int signal, PyObject* handler);
  /// The same with the module's attribute `name` ("default_int_handler",
  /// "SIG_DFL", "SIG_IGN").
  static bool setHandler(int signal, char const* name);

  using Handling = InterruptHandlingGuard::Handling;
  /// What a record (a `handler`) says: the default action, ignoring, or a
  /// handler (Python's, or None for one that Python did not install).
  static Handling handlingOf(PyObject* record);
  /// Makes the record of `signal` say `handling`, when the module is loaded: SIG_DFL or
  /// SIG_IGN; a handler that is not Python's is left as recorded, since
  /// Python has no word for it. Sets the process's handling of `signal` to
  /// the same default or ignoring action. False as `setHandler`.
  static bool record(int signal, Handling handling);
};

}  // namespace Valdoran::PythonEmbedding
