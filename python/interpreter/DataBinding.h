#pragma once

#include "GilLock.h"

#include <functional>
#include <memory>
#include <vector>

namespace Valdoran {
class Data;
}

namespace Valdoran::PythonEmbedding {

/// Turns host data into Python objects and back. Plain values (`PlainValue`)
/// become Python's own truth values, integers, floats, strings and lists and
/// come back from them; converters for particular data types are tried in
/// the order they were added; other data becomes an object of the module
/// `valdoran` that holds it. All calls need the interpreter lock.
class DataBinding {
 public:
  /// A new reference, or null without a Python error when the converter
  /// does not handle that data.
  using ToPython = std::function<PyObject*(std::shared_ptr<Data> const&)>;
  /// The data the object stands for, or null when the converter does not
  /// handle that object.
  using FromPython = std::function<std::shared_ptr<Data>(PyObject*)>;

  static void addConverter(ToPython toPython, FromPython fromPython);

  /// A new reference; null with a Python error set on failure.
  static PyObject* toPython(std::shared_ptr<Data> const& data);
  /// Appends what `value` stands for: nothing for None; one data item for a
  /// host object, a bool, an integer, a real number or a string; one item
  /// per element of a list or tuple, where an element that is itself a list
  /// or tuple of plain values only becomes one list value (one holding host
  /// objects gives its items one by one); None in a list is left out. Throws std::runtime_error for
  /// anything else, and for integers outside 64 bits.
  static void fromPython(PyObject* value, std::vector<std::shared_ptr<Data>>& out);
};

}  // namespace Valdoran::PythonEmbedding
