#pragma once

#include "GilLock.h"

#include <memory>

namespace Valdoran {
class Data;
}

namespace Valdoran::PythonEmbedding {

/// The layout that `valdoran.Data` and its subtypes (`SharedImageSet`,
/// `PointCloud`) begin with: a Python object holding a host data item.
struct DataObject {
  PyObject_HEAD
  std::shared_ptr<Data>* data;
};

/// A new object of `type` (valdoran.Data or one of its subtypes) holding
/// `data`; null with a Python error on failure.
PyObject* newDataObject(PyTypeObject* type, std::shared_ptr<Data> data);

/// The data held by an object of that layout (null when it holds none).
inline std::shared_ptr<Data> const& dataOf(PyObject* object) {
  static std::shared_ptr<Data> const none;
  auto* holder = reinterpret_cast<DataObject*>(object)->data;
  return holder ? *holder : none;
}

}  // namespace Valdoran::PythonEmbedding
