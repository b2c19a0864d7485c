#pragma once

#include "GilLock.h"

#include <memory>

namespace Valdoran {
class PointCloud;
}

namespace Valdoran::PythonEmbedding {

/// The Python face of point clouds, in the module `valdoran`:
/// `PointCloud(points, weights=None)`, a subtype of `Data`. `points` is an
/// N x 3 array (or a sequence of N triples) of numbers in millimetres,
/// `weights` None or N numbers; both are copied. A point cloud exports its
/// points through the buffer protocol as a read-only N x 3 array of float64
/// (`numpy.asarray(cloud)`, also as the property `points`); `weights` gives
/// a list of floats or None, `len(cloud)` the point count.
class PythonPointCloud {
 public:
  /// Creates the type, deriving from `dataType`, and adds it to `module`;
  /// false with a Python error set.
  static bool addType(PyObject* module, PyObject* dataType);
  /// A new `valdoran.PointCloud` holding `cloud`; null with a Python error.
  static PyObject* wrap(std::shared_ptr<PointCloud> const& cloud);
};

}  // namespace Valdoran::PythonEmbedding
