#include "GilLock.h"

#include "PythonError.h"

#include "python/PythonExit.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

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

/// How Python's own handling of a SystemExit ends the program: the exit
/// status (0 for no code or None, an integer as C's int, -1 when it does not
/// even fit a long long, 1 for anything else) and, for anything else, the
/// text it prints.
std::pair<int, std::optional<std::string>> exitOf(PyObject* value) {
  bool const instance = value && PyExceptionInstance_Check(value);
  PyRef attribute(instance ? PyObject_GetAttrString(value, "code") : nullptr);
  if (instance && !attribute) PyErr_Clear();
  PyObject* const code = instance ? attribute.get() : value;
  if (!code || code == Py_None) return {0, std::nullopt};
  if (!PyLong_Check(code)) return {1, textOf(code)};
  long long const number = PyLong_AsLongLong(code);
  if (number == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return {-1, std::nullopt};
  }
  return {static_cast<int>(number), std::nullopt};
}

/// The pending Python exception, taken (Python's error indicator is
/// cleared) and normalised; the caller holds the lock.
class TakenError {
 public:
  TakenError() : TakenError(fetch()) {}

  bool is(PyObject* kind) const { return PyErr_GivenExceptionMatches(m_type.get(), kind); }
  bool isExactly(PyObject* kind) const { return m_type.get() == kind; }
  PyObject* value() const { return m_value.get(); }
  /// Its text as Python prints it, traceback included.
  std::string text() const {
    std::string text = formatted(m_type.get(), m_value.get(), m_traceback.get());
    if (text.empty()) {
      PyErr_Clear();
      PyRef typeName(m_type ? PyObject_GetAttrString(m_type.get(), "__name__") : nullptr);
      PyErr_Clear();
      std::string name = typeName ? textOf(typeName.get()) : std::string("Error");
      text = name + ": " + textOf(m_value.get());
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  struct Parts {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
  };
  static Parts fetch() {
    Parts parts;
    PyErr_Fetch(&parts.type, &parts.value, &parts.traceback);
    PyErr_NormalizeException(&parts.type, &parts.value, &parts.traceback);
    return parts;
  }
  explicit TakenError(Parts parts) : m_type(parts.type), m_value(parts.value), m_traceback(parts.traceback) {}

  PyRef m_type, m_value, m_traceback;
};

}  // namespace

void throwPythonError() {
  if (!PyErr_Occurred()) throw std::runtime_error("Unknown Python error");
  TakenError const error;
  if (error.is(PyExc_SystemExit)) {
    auto [status, message] = exitOf(error.value());
    throw PythonExit(PythonExit::Exit, status, std::move(message), error.text());
  }
  // python3 ends by SIGINT for a KeyboardInterrupt itself only: one of a
  // subclass is an error like any other.
  if (error.isExactly(PyExc_KeyboardInterrupt))
    throw PythonExit(PythonExit::Interrupt, 128 + SIGINT, std::nullopt, error.text());
  throw std::runtime_error(error.text());
}

void writeToStandardError(std::string const& text) {
  PyObject* stream = PySys_GetObject("stderr");
  if (!stream || stream == Py_None) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  PyRef unicode(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!unicode || PyFile_WriteObject(unicode.get(), stream, Py_PRINT_RAW) != 0) PyErr_Clear();
  PyRef flushed(PyObject_CallMethod(stream, "flush", nullptr));
  if (!flushed) PyErr_Clear();
}

std::string takePythonErrorText() {
  if (!PyErr_Occurred()) return "Unknown Python error";
  return TakenError().text();
}

}  // namespace Valdoran::PythonEmbedding
