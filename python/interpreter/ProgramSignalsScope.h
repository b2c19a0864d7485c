#pragma once

#include "GilLock.h"

#include <signal.h>

namespace Valdoran::PythonEmbedding {

/// While Python code runs for the program (not a user's script) on Python's
/// main thread: what that code does to the handling of SIGINT and SIGTERM
/// through Python's signal module (a module that installs handlers when it
/// is imported, say) is undone when the scope goes, in the process and in
/// Python's record, so that the program keeps its own handling. Elsewhere
/// Python changes no handler.
///
/// Made and destroyed on Python's main thread with the lock held.
class ProgramSignalsScope {
 public:
  ProgramSignalsScope();
  /// Keeps the pending error. A Ctrl-C that Python noted under a handler
  /// the code installed, and that no code raised, ends the call as a
  /// KeyboardInterrupt, unless the call ended with an error already.
  ~ProgramSignalsScope();
  ProgramSignalsScope(ProgramSignalsScope const&) = delete;
  ProgramSignalsScope& operator=(ProgramSignalsScope const&) = delete;

 private:
  struct Kept {
    int signal;
    /// What `signal.getsignal` answered; null when it could not.
    PyRef record;
    struct sigaction action {};
    /// Whether the record said what the process did. The program may
    /// change the handling behind Python's back (the handler that removes
    /// temporary files comes and goes so); then a change that leaves the
    /// record as it was can only be seen in the process.
    bool recordAgrees = false;
  };
  /// Whether the code changed the handling of `kept`: its record where
  /// that agreed with the process (the process's handling may change
  /// meanwhile for the program's own reasons), else the process's handling.
  static bool changed(Kept const& kept);
  /// Puts `kept` back when the code changed it. False, with the
  /// KeyboardInterrupt pending, when Python raised a Ctrl-C it had noted
  /// instead.
  static bool restore(Kept const& kept);

  Kept m_kept[2];
};

}  // namespace Valdoran::PythonEmbedding
