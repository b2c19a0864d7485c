#include "ProgramSignalsScope.h"

#include "FetchedError.h"
#include "PythonSignalModule.h"

#include <csignal>
#include <utility>

namespace Valdoran::PythonEmbedding {
namespace {

/// Sets Python's record of `signal` back: to `record` where that is a
/// handler of Python code, else to the default or ignoring action that
/// `action` (what the process did) comes closest to, as Python has no word
/// for a handler of the program's own. The process's handling follows.
bool setRecord(int signal, PyObject* record, struct sigaction const& action) {
  if (PyCallable_Check(record)) return PythonSignalModule::setHandler(signal, record);
  using Handling = InterruptHandlingGuard::Handling;
  bool const ignored = InterruptHandlingGuard::handlingOf(action) == Handling::Ignored;
  return PythonSignalModule::record(signal, ignored ? Handling::Ignored : Handling::Default);
}

}  // namespace

ProgramSignalsScope::ProgramSignalsScope() : m_kept{{SIGINT, PyRef(), {}}, {SIGTERM, PyRef(), {}}} {
  for (Kept& kept : m_kept) {
    kept.record = PythonSignalModule::handler(kept.signal);
    sigaction(kept.signal, nullptr, &kept.action);
    kept.recordAgrees = kept.record && PythonSignalModule::handlingOf(kept.record.get()) ==
                                           InterruptHandlingGuard::handlingOf(kept.action);
  }
}

ProgramSignalsScope::~ProgramSignalsScope() {
  FetchedError ended;
  for (Kept const& kept : m_kept) {
    if (restore(kept)) continue;
    // Python raised a Ctrl-C it had noted in place of the change; raised,
    // it no longer stands in the way. It ends the call unless an error did.
    FetchedError interruption;
    restore(kept);
    PyErr_Clear();
    if (!ended) ended = std::move(interruption);
  }
  ended.restore();
}

bool ProgramSignalsScope::changed(Kept const& kept) {
  if (!kept.recordAgrees) {
    struct sigaction now {};
    sigaction(kept.signal, nullptr, &now);
    bool const sameKind = (now.sa_flags & SA_SIGINFO) == (kept.action.sa_flags & SA_SIGINFO);
    return !sameKind || now.sa_handler != kept.action.sa_handler;
  }
  PyRef const now = PythonSignalModule::handler(kept.signal);
  if (!now) return false;
  int const same = PyObject_RichCompareBool(now.get(), kept.record.get(), Py_EQ);
  if (same < 0) PyErr_Clear();
  return same == 0;
}

bool ProgramSignalsScope::restore(Kept const& kept) {
  if (!kept.record || !changed(kept)) return true;
  if (!setRecord(kept.signal, kept.record.get(), kept.action)) return !PyErr_Occurred();
  // Exactly the program's handling, which Python's record may only come
  // close to.
  sigaction(kept.signal, &kept.action, nullptr);
  return true;
}

}  // namespace Valdoran::PythonEmbedding
