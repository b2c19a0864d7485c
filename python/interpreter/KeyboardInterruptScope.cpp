#include "KeyboardInterruptScope.h"

#include <csignal>

namespace Valdoran::PythonEmbedding {
namespace {

using Handling = InterruptHandlingGuard::Handling;

/// Whether Python's signal module was loaded: until then Python keeps no
/// record of SIGINT, and loading it would take SIGINT over.
bool signalModuleLoaded() {
  PyRef name(PyUnicode_FromString("_signal"));
  PyRef module(name ? PyImport_GetModule(name.get()) : nullptr);
  PyErr_Clear();
  return static_cast<bool>(module);
}

/// `signal.signal(SIGINT, signal.<handler>)`; a failure leaves things as
/// they were and no pending error.
void setPythonHandler(char const* handler) {
  PyRef module(PyImport_ImportModule("signal"));
  PyRef function(module ? PyObject_GetAttrString(module.get(), handler) : nullptr);
  PyRef previous(function ? PyObject_CallMethod(module.get(), "signal", "iO", SIGINT, function.get()) : nullptr);
  if (!previous) PyErr_Clear();
}

}  // namespace

KeyboardInterruptScope::KeyboardInterruptScope() : m_previous(std::in_place) {
  if (m_previous->previous() == Handling::Default) setPythonHandler("default_int_handler");
}

KeyboardInterruptScope::~KeyboardInterruptScope() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Handling const handling = m_previous->previous();
  // From here on a Ctrl-C meets the program's own handling...
  m_previous.reset();
  // ...and one that came before, which Python only noted, is raised now.
  if (PyErr_CheckSignals() != 0) {
    if (type)
      PyErr_Clear();
    else
      PyErr_Fetch(&type, &value, &traceback);
  }
  updatePythonRecord(handling);
  PyErr_Restore(type, value, traceback);
}

void KeyboardInterruptScope::updatePythonRecord(Handling handling) {
  if (handling == Handling::Handled || !signalModuleLoaded()) return;
  setPythonHandler(handling == Handling::Default ? "SIG_DFL" : "SIG_IGN");
}

}  // namespace Valdoran::PythonEmbedding
