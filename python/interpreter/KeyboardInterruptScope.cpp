#include "KeyboardInterruptScope.h"

#include "FetchedError.h"
#include "PythonSignalModule.h"

#include <csignal>
#include <utility>

namespace Valdoran::PythonEmbedding {
namespace {

using Handling = InterruptHandlingGuard::Handling;
using RunFor = KeyboardInterruptScope::RunFor;

/// How many Ctrl-Cs `raiseForProgram` raised. Python runs the handlers of
/// signals on its main thread only, with the lock held, where the scopes
/// are made and destroyed too.
std::uint64_t raisedForProgram = 0;

/// Python's handler of SIGINT while code runs for the program: raises
/// KeyboardInterrupt as `signal.default_int_handler` does, and counts it,
/// so that the scope knows of the Ctrl-C whatever the code then makes of
/// the exception.
PyObject* raiseForProgram(PyObject*, PyObject*) {
  ++raisedForProgram;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  return nullptr;
}

PyMethodDef programIntHandler{"program_int_handler", raiseForProgram, METH_VARARGS,
                              "Raises KeyboardInterrupt, noted for the program whose call it stops."};

/// Makes a Ctrl-C raise KeyboardInterrupt in the code run for `runFor`.
/// Where Python cannot make the program's handler, SIGINT keeps its default
/// action, which ends the process.
void takeSigint(RunFor runFor) {
  if (runFor == RunFor::Script) {
    PythonSignalModule::setHandler(SIGINT, "default_int_handler");
    return;
  }
  PyRef const handler(PyCFunction_New(&programIntHandler, nullptr));
  if (handler)
    PythonSignalModule::setHandler(SIGINT, handler.get());
  else
    PyErr_Clear();
}

/// Sets a KeyboardInterrupt as the pending error, with `context` (the error
/// the code made of the Ctrl-C; none when it made none) as its context, so
/// that its text still shows that error.
void setInterruption(PyRef context) {
  PyRef interruption(PyObject_CallNoArgs(PyExc_KeyboardInterrupt));
  if (!interruption) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return;
  }
  if (context) PyException_SetContext(interruption.get(), context.release());
  // Restored, not raised: raising would make the exception being handled,
  // if any, its context instead.
  Py_INCREF(PyExc_KeyboardInterrupt);
  PyErr_Restore(PyExc_KeyboardInterrupt, interruption.release(), nullptr);
}

}  // namespace

KeyboardInterruptScope::KeyboardInterruptScope(RunFor runFor)
    : m_runFor(runFor), m_previous(std::in_place), m_raisedBefore(raisedForProgram) {
  // A Ctrl-C that Python noted before is raised by this call instead, and
  // stays pending: the code does not run, and the run ends by it.
  if (m_previous->previous() == Handling::Default) takeSigint(runFor);
}

KeyboardInterruptScope::~KeyboardInterruptScope() {
  FetchedError ended;
  Handling const handling = m_previous->previous();
  // From here on a Ctrl-C meets the program's own handling...
  m_previous.reset();
  // ...and one that came before, which Python only noted, is raised now.
  if (PyErr_CheckSignals() != 0) {
    FetchedError interruption;
    if (!ended) ended = std::move(interruption);
  }
  // Tells Python how SIGINT is handled again, so that its record and the
  // process agree.
  if (!PythonSignalModule::record(SIGINT, handling)) PyErr_Clear();
  if (m_runFor == RunFor::Program && interrupted() && !ended.isExactly(PyExc_KeyboardInterrupt)) {
    setInterruption(ended.takeException());
    return;
  }
  ended.restore();
}

bool KeyboardInterruptScope::interrupted() const { return raisedForProgram != m_raisedBefore; }

}  // namespace Valdoran::PythonEmbedding
