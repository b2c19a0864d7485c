#pragma once

#include "GilLock.h"

namespace Valdoran::PythonEmbedding {

/// A Python error taken out of the thread's error indicator, which is clear
/// meanwhile, so that other Python calls can run; `restore` sets it again,
/// and one not restored is dropped with the object.
class FetchedError {
 public:
  FetchedError() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    m_type = PyRef(type);
    m_value = PyRef(value);
    m_traceback = PyRef(traceback);
  }

  /// Whether there was an error.
  explicit operator bool() const { return static_cast<bool>(m_type); }
  /// Whether it is of exactly the class `kind`, not of a subclass.
  bool isExactly(PyObject* kind) const { return m_type.get() == kind; }
  /// The exception object, its traceback attached; null for no error. The
  /// error is taken: `restore` then sets none.
  PyRef takeException() {
    PyObject* type = m_type.release();
    PyObject* value = m_value.release();
    PyObject* traceback = m_traceback.release();
    if (type) PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback && PyException_SetTraceback(value, traceback) != 0) PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return PyRef(value);
  }
  /// Sets it again as the pending error (replacing any other).
  void restore() { PyErr_Restore(m_type.release(), m_value.release(), m_traceback.release()); }

 private:
  PyRef m_type, m_value, m_traceback;
};

}  // namespace Valdoran::PythonEmbedding
