#pragma once

#include "GilLock.h"

#include <functional>
#include <memory>
#include <vector>

namespace Valdoran {
class Data;
}

namespace Valdoran::PythonEmbedding {

/// Turns host data into Python objects and back. Converters for particular
/// data types are tried in the order they were added; data that no converter
/// takes becomes a `valdoran.Data` object that holds it. All calls need the
/// interpreter lock.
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
  /// Appends what `value` stands for: one data item, the items of a list or
  /// tuple, nothing for None. Throws std::runtime_error for anything else.
  static void fromPython(PyObject* value, std::vector<std::shared_ptr<Data>>& out);
};

}  // namespace Valdoran::PythonEmbedding
