#pragma once

#include <signal.h>

namespace Valdoran::PythonEmbedding {

/// While it lives, a SIGINT left to its default action points at a handler
/// that only notes a Ctrl-C. Python's signal module, when it is first
/// loaded, takes SIGINT over where it finds the default action (to raise
/// KeyboardInterrupt in Python code), and keeps it; finding another
/// handler, it leaves SIGINT to the program. When the object goes, the
/// default action is back, and a Ctrl-C noted meanwhile is raised again,
/// which ends the process as it would have at once, only a moment later.
///
/// For the start of Python (its own start-up may load modules that load
/// the signal module) and the loading of the signal module; one at a time.
class SigintKeptFromPython {
 public:
  SigintKeptFromPython();
  ~SigintKeptFromPython();
  SigintKeptFromPython(SigintKeptFromPython const&) = delete;
  SigintKeptFromPython& operator=(SigintKeptFromPython const&) = delete;

 private:
  bool m_kept = false;
  struct sigaction m_previous {};
};

}  // namespace Valdoran::PythonEmbedding
