/*
 * Converts between host data and Python objects under the interpreter lock. `toPython` turns a
 * PlainValue into a bool, int, float, str or nested list, else asks the registered converters in
 * order, else wraps the data in a `valdoran` object. `fromPython` walks a result recursively: it
 * unwraps `valdoran` objects, spreads the outermost list into separate results, turns plain Python
 * values into PlainValue and hands anything else to the converters. The converters sit in one
 * process-wide list guarded by a mutex, and each call iterates a copy of it taken when the call
 * starts.
 */
#include "GilLock.h"

#include "DataBinding.h"

#include "PythonError.h"
#include "ValdoranModule.h"

#include "host/algorithm/PlainValue.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Valdoran::PythonEmbedding {
namespace {

struct Converters {
  std::mutex mutex;
  std::vector<std::pair<DataBinding::ToPython, DataBinding::FromPython>> list;
};

// A function-local static, so the list is built on first use whatever the order of static
// initialisation.
Converters& converters() {
  static Converters instance;
  return instance;
}

// Iterating a copy, taken under the lock, lets a converter (or Python code it runs) add converters
// without deadlocking on the mutex; converters added during a loop are not seen by it.
std::vector<std::pair<DataBinding::ToPython, DataBinding::FromPython>> snapshot() {
  std::lock_guard<std::mutex> lock(converters().mutex);
  return converters().list;
}

/// Lists nest at most this deep (a list may even hold itself).
constexpr int kMaxDepth = 64;

// Depth 0 is the value given to fromPython; depth 65 throws, so a list that holds itself ends in
// an error instead of endless recursion.
void requireDepth(int depth) {
  if (depth > kMaxDepth)
    throw std::runtime_error("Cannot convert lists nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

/// True when `value` is an instance of the abstract base class `name` of
/// the module `numbers` (numpy's scalars register there).
bool isNumber(PyObject* value, char const* name) {
  // The numbers module is imported on each call; a failed import, lookup or instance test clears
  // the error and counts as no match.
  PyRef module(PyImport_ImportModule("numbers"));
  PyRef type(module ? PyObject_GetAttrString(module.get(), name) : nullptr);
  int const result = type ? PyObject_IsInstance(value, type.get()) : -1;
  if (result < 0) PyErr_Clear();
  return result == 1;
}

/// The plain value that `value` stands for, or nothing when it is none.
std::optional<PlainValue> plainValue(PyObject* value, int depth) {
  requireDepth(depth);
  // Bool is tested first because Python's bool is a subclass of int.
  if (PyBool_Check(value)) return PlainValue(value == Py_True);
  // For a float the Integral test is skipped altogether, because the float check short-circuits
  // it.
  if (PyLong_Check(value) || (!PyFloat_Check(value) && isNumber(value, "Integral"))) {
    PyRef index(PyNumber_Index(value));
    if (!index) throw std::runtime_error(takePythonErrorText());
    int overflow = 0;
    long long const number = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // An overflow (2**63, say) is reported through `overflow` without an error; -1 with an error
    // set is a failed conversion, while -1 alone is just the value -1.
    if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      throw std::runtime_error("Cannot convert a Python integer outside 64 bits");
    }
    return PlainValue(static_cast<std::int64_t>(number));
  }
  // Real also accepts Fraction and other registered real types; they reach PyFloat_AsDouble
  // through their float conversion.
  if (PyFloat_Check(value) || isNumber(value, "Real")) {
    double const number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) throw std::runtime_error(takePythonErrorText());
    return PlainValue(number);
  }
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    // The size is kept so that embedded NUL characters survive into the std::string.
    char const* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (!text) throw std::runtime_error(takePythonErrorText());
    return PlainValue(std::string(text, static_cast<std::size_t>(size)));
  }
  if (PyList_Check(value) || PyTuple_Check(value)) {
    PyRef items(PySequence_Fast(value, "expected a sequence"));
    Py_ssize_t const count = PySequence_Fast_GET_SIZE(items.get());
    PlainValue::List list;
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* element = PySequence_Fast_GET_ITEM(items.get(), i);
      // None stands for nothing, in a list as among the results.
      if (element == Py_None) continue;
      auto item = plainValue(element, depth + 1);
      // One element that is not plain makes the whole list not plain, so the caller can take its
      // items one by one instead.
      if (!item) return std::nullopt;
      list.push_back(std::move(*item));
    }
    return PlainValue(std::move(list));
  }
  // None, dicts, sets and any other objects are not plain values.
  return std::nullopt;
}

PyObject* plainToPython(PlainValue const& plain) {
  struct Visitor {
    PyObject* operator()(bool v) const { return PyBool_FromLong(v ? 1 : 0); }
    PyObject* operator()(std::int64_t v) const { return PyLong_FromLongLong(v); }
    PyObject* operator()(double v) const { return PyFloat_FromDouble(v); }
    PyObject* operator()(std::string const& v) const {
      return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
    }
    PyObject* operator()(PlainValue::List const& list) const {
      // PyList_SET_ITEM takes over each item's reference, so when a later item fails, dropping
      // `out` also releases the items already set.
      PyRef out(PyList_New(static_cast<Py_ssize_t>(list.size())));
      if (!out) return nullptr;
      for (std::size_t i = 0; i < list.size(); ++i) {
        PyObject* item = plainToPython(list[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item);
      }
      return out.release();
    }
  };
  return std::visit(Visitor{}, plain.value());
}

void fromPythonAt(PyObject* value, std::vector<std::shared_ptr<Data>>& out, int depth) {
  requireDepth(depth);
  if (value == Py_None) return;
  if (auto data = ValdoranModule::unwrap(value)) {
    out.push_back(std::move(data));
    return;
  }
  if (PyList_Check(value) || PyTuple_Check(value)) {
    // The outermost list is the list of results; one inside it is a value
    // of its own when it holds plain values only.
    if (depth > 0) {
      // For example [img, [1, 2], 3] gives img, one list value [1, 2] and the integer 3; [img,
      // [img2, 4]] gives img, img2 and 4, because the inner list is not all plain.
      if (auto plain = plainValue(value, depth)) {
        out.push_back(std::make_shared<PlainValue>(std::move(*plain)));
        return;
      }
    }
    PyRef items(PySequence_Fast(value, "expected a sequence"));
    Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) fromPythonAt(PySequence_Fast_GET_ITEM(items.get(), i), out, depth + 1);
    return;
  }
  if (auto plain = plainValue(value, depth)) {
    out.push_back(std::make_shared<PlainValue>(std::move(*plain)));
    return;
  }
  // Converters are tried in the order they were added; the first non-null result wins.
  for (auto const& converter : snapshot()) {
    if (!converter.second) continue;
    if (auto data = converter.second(value)) {
      out.push_back(std::move(data));
      return;
    }
  }
  // The message names the Python type, for example dict.
  throw std::runtime_error(std::string("Cannot convert a Python object of type ") + Py_TYPE(value)->tp_name +
                           " into data");
}

}  // namespace

// Appended under the mutex; calls already iterating a copy of the list do not see the new
// converter.
void DataBinding::addConverter(ToPython toPython, FromPython fromPython) {
  std::lock_guard<std::mutex> lock(converters().mutex);
  converters().list.emplace_back(std::move(toPython), std::move(fromPython));
}

// Null data becomes None, returned as a new reference.
PyObject* DataBinding::toPython(std::shared_ptr<Data> const& data) {
  if (!data) Py_RETURN_NONE;
  if (auto const* plain = dynamic_cast<PlainValue const*>(data.get())) return plainToPython(*plain);
  for (auto const& converter : snapshot()) {
    if (!converter.first) continue;
    if (PyObject* object = converter.first(data)) return object;
    // A converter that declines leaves no error; one that fails sets one, which ends the search
    // instead of trying the next converter.
    if (PyErr_Occurred()) return nullptr;
  }
  // Data that neither PlainValue nor any converter handles is wrapped in a valdoran object.
  return ValdoranModule::wrap(data);
}

void DataBinding::fromPython(PyObject* value, std::vector<std::shared_ptr<Data>>& out) {
  // Starts at depth 0, where a list is the list of results rather than one value.
  fromPythonAt(value, out, 0);
}

}  // namespace Valdoran::PythonEmbedding
