#include "GilLock.h"

#include "PythonError.h"

namespace Valdoran::PythonEmbedding {
namespace {

std::string textOf(PyObject* object) {
  if (!object) return {};
  PyRef text(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return {};
  }
  char const* utf8 = PyUnicode_AsUTF8(text.get());
  if (!utf8) {
    PyErr_Clear();
    return {};
  }
  return utf8;
}

std::string formatted(PyObject* type, PyObject* value, PyObject* traceback) {
  PyRef module(PyImport_ImportModule("traceback"));
  if (!module) return {};
  PyRef lines(PyObject_CallMethod(module.get(), "format_exception", "OOO", type, value ? value : Py_None,
                                  traceback ? traceback : Py_None));
  if (!lines) return {};
  PyRef empty(PyUnicode_FromString(""));
  PyRef joined(PyUnicode_Join(empty.get(), lines.get()));
  return joined ? textOf(joined.get()) : std::string();
}

}  // namespace

std::string takePythonErrorText() {
  if (!PyErr_Occurred()) return "Unknown Python error";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef ownType(type), ownValue(value), ownTraceback(traceback);

  std::string text = formatted(type, value, traceback);
  if (text.empty()) {
    PyErr_Clear();
    PyRef typeName(type ? PyObject_GetAttrString(type, "__name__") : nullptr);
    PyErr_Clear();
    std::string name = typeName ? textOf(typeName.get()) : std::string("Error");
    text = name + ": " + textOf(value);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace Valdoran::PythonEmbedding
