#pragma once

#include "GilLock.h"

#include "host/core/InterruptHandlingGuard.h"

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
  /// A Ctrl-C that Python had noted already is raised at once and left
  /// pending as a KeyboardInterrupt: the caller then runs no code, and the
  /// run ends by it.
  KeyboardInterruptScope();
  /// A Ctrl-C that Python took in the very last moments, after its code
  /// last looked, is not lost: it ends the run as a KeyboardInterrupt, set
  /// as the pending Python error, unless the run already ended with one.
  ~KeyboardInterruptScope();
  KeyboardInterruptScope(KeyboardInterruptScope const&) = delete;
  KeyboardInterruptScope& operator=(KeyboardInterruptScope const&) = delete;

 private:
  std::optional<InterruptHandlingGuard> m_previous;
};

}  // namespace Valdoran::PythonEmbedding
