/*
 * Wraps the calls into Python's signal module that the interpreter uses; each call either clears
 * its errors or leaves only a pending KeyboardInterrupt. loaded looks the low-level _signal module
 * up in sys.modules without importing it. handler and record check loaded first, so a module not
 * yet loaded is imported only by load, handlingOf and the setHandler pair.
 */
#include "PythonSignalModule.h"

#include <csignal>
#include <utility>

namespace Valdoran::PythonEmbedding {
namespace {

/// The imported module; null, with no pending error, when it cannot be.
PyRef importSignal() {
  // An import failure is cleared; callers take a null module to mean there is nothing to do.
  PyRef module(PyImport_ImportModule("signal"));
  if (!module) PyErr_Clear();
  return module;
}

/// Leaves a pending KeyboardInterrupt in place and clears any other error.
void keepOnlyKeyboardInterrupt() {
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) PyErr_Clear();
}

}  // namespace

bool PythonSignalModule::loaded() {
  PyRef name(PyUnicode_FromString("_signal"));
  // PyImport_GetModule only looks in sys.modules, so asking never loads the module.
  PyRef module(name ? PyImport_GetModule(name.get()) : nullptr);
  PyErr_Clear();
  return static_cast<bool>(module);
}

void PythonSignalModule::load() {
  PyRef const module = importSignal();
  (void)module;
}

PyRef PythonSignalModule::handler(int signal) {
  if (!loaded()) return PyRef();
  PyRef const module = importSignal();
  PyRef handler(module ? PyObject_CallMethod(module.get(), "getsignal", "i", signal) : nullptr);
  if (!handler) PyErr_Clear();
  return handler;
}

PythonSignalModule::Handling PythonSignalModule::handlingOf(PyObject* record) {
  PyRef const module = importSignal();
  // A record equal to neither SIG_DFL nor SIG_IGN, or one that cannot be compared, counts as
  // handled.
  for (auto [name, handling] : {std::pair{"SIG_DFL", Handling::Default}, std::pair{"SIG_IGN", Handling::Ignored}}) {
    PyRef const action(module ? PyObject_GetAttrString(module.get(), name) : nullptr);
    int const same = action ? PyObject_RichCompareBool(record, action.get(), Py_EQ) : -1;
    if (same < 0) PyErr_Clear();
    if (same == 1) return handling;
  }
  return Handling::Handled;
}

bool PythonSignalModule::setHandler(int signal, PyObject* handler) {
  PyRef const module = importSignal();
  PyRef previous(module ? PyObject_CallMethod(module.get(), "signal", "iO", signal, handler) : nullptr);
  if (!previous && PyErr_Occurred()) keepOnlyKeyboardInterrupt();
  return static_cast<bool>(previous);
}

bool PythonSignalModule::setHandler(int signal, char const* name) {
  PyRef const module = importSignal();
  PyRef handler(module ? PyObject_GetAttrString(module.get(), name) : nullptr);
  if (!handler) {
    PyErr_Clear();
    return false;
  }
  return setHandler(signal, handler.get());
}

bool PythonSignalModule::record(int signal, Handling handling) {
  if (handling == Handling::Handled || !loaded()) return true;
  return setHandler(signal, handling == Handling::Default ? "SIG_DFL" : "SIG_IGN");
}

}  // namespace Valdoran::PythonEmbedding
