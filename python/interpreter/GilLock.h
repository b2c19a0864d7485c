#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace Valdoran::PythonEmbedding {

/// Holds Python's global interpreter lock for the calling thread while it lives.
class GilLock {
 public:
  GilLock() : m_state(PyGILState_Ensure()) {}
  ~GilLock() { PyGILState_Release(m_state); }
  GilLock(GilLock const&) = delete;
  GilLock& operator=(GilLock const&) = delete;

 private:
  PyGILState_STATE m_state;
};

/// Owns one reference to a Python object.
class PyRef {
 public:
  explicit PyRef(PyObject* object = nullptr) : m_object(object) {}
  ~PyRef() { Py_XDECREF(m_object); }
  PyRef(PyRef const&) = delete;
  PyRef& operator=(PyRef const&) = delete;
  PyRef(PyRef&& other) noexcept : m_object(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyObject* const previous = m_object;
    m_object = other.release();
    Py_XDECREF(previous);
    return *this;
  }

  PyObject* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  PyObject* release() {
    PyObject* object = m_object;
    m_object = nullptr;
    return object;
  }

 private:
  PyObject* m_object;
};

}  // namespace Valdoran::PythonEmbedding
