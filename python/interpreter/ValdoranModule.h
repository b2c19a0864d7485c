#pragma once

#include "GilLock.h"

#include <memory>

namespace Valdoran {
class ApplicationController;
class Data;
}  // namespace Valdoran

namespace Valdoran::PythonEmbedding {

/// The built-in Python module "valdoran" through which scripts reach the
/// host: `log(level, message)` into the host log (category "Python"), the
/// level constants TRACE to ERROR, `application()` (the application's name,
/// or None before the application is up), the type `Data` that holds a
/// host data item (`kind` gives its data kind), and its subtypes
/// `SharedImageSet` (with `SharedImage`, see PythonImageSet) and
/// `PointCloud` (see PythonPointCloud), which scripts can also create.
class ValdoranModule {
 public:
  /// Adds the module to Python's built-in modules; before Python starts.
  static void registerBuiltin();
  static void setApplicationController(ApplicationController* controller);

  /// A new Python object holding `data`: a `valdoran.SharedImageSet` for an
  /// image set, a `valdoran.PointCloud` for a point cloud, a `valdoran.Data`
  /// otherwise; null with a Python error on failure.
  static PyObject* wrap(std::shared_ptr<Data> const& data);
  /// The data held by a `valdoran.Data` (or an object of its subtypes);
  /// null for any other object.
  static std::shared_ptr<Data> unwrap(PyObject* object);
};

}  // namespace Valdoran::PythonEmbedding
