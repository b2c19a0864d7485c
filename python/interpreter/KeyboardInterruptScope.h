#pragma once

#include "GilLock.h"

#include "host/core/InterruptHandlingGuard.h"

#include <cstdint>
#include <optional>

namespace Valdoran::PythonEmbedding {

/// While it lives, a Ctrl-C raises KeyboardInterrupt in the Python code that
/// the main thread runs, as it does in a script run by the python3 command;
/// when it goes, SIGINT is handled exactly as before again. Like python3, it
/// takes SIGINT only when the process leaves it to its default action (which
/// ends the process at once, with its `with` and `finally` blocks left
/// undone): a program that ignores SIGINT or handles it itself keeps it.
///
/// Made and destroyed on Python's main thread (the one that started Python,
/// the only one that runs Python's signal handlers) with the lock held.
class KeyboardInterruptScope {
 public:
  /// Whom the code runs for. A user's script takes a Ctrl-C through
  /// Python's own `signal.default_int_handler`, as under python3, and may
  /// handle its KeyboardInterrupt as it likes. Code run for the program is
  /// stopped for the program: its run ends as a KeyboardInterrupt whatever
  /// the code made of the one raised in it (Python code may catch it, and C
  /// code such as `PyCapsule_Import` or numpy's `import_array` turns it into
  /// an ImportError), so that the user's Ctrl-C is never taken for a fault
  /// of the Python environment.
  enum class RunFor { Script, Program };

  /// A Ctrl-C that Python had noted already is raised at once and left
  /// pending as a KeyboardInterrupt: the caller then runs no code, and the
  /// run ends by it.
  explicit KeyboardInterruptScope(RunFor runFor);
  /// A Ctrl-C that Python took in the very last moments, after its code
  /// last looked, is not lost: it ends the run as a KeyboardInterrupt, set
  /// as the pending Python error, unless the run of a script already ended
  /// with an error. For the program, a run that a Ctrl-C stopped ends as a
  /// KeyboardInterrupt in any case; the code's own error, if any, is kept
  /// as its context.
  ~KeyboardInterruptScope();
  KeyboardInterruptScope(KeyboardInterruptScope const&) = delete;
  KeyboardInterruptScope& operator=(KeyboardInterruptScope const&) = delete;

 private:
  /// Whether the program's handler raised a KeyboardInterrupt for a Ctrl-C
  /// while the scope lived.
  bool interrupted() const;

  RunFor m_runFor;
  std::optional<InterruptHandlingGuard> m_previous;
  /// How many Ctrl-Cs the program's handler had raised when the scope was made.
  std::uint64_t m_raisedBefore = 0;
};

}  // namespace Valdoran::PythonEmbedding
