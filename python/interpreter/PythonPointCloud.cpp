/*
 * Builds the Python type valdoran.PointCloud on top of the Data base type and shows host point
 * clouds through it. The constructor reads points and optional weights from buffer-exporting
 * arrays or nested sequences through numbers, copies them into a new PointCloud, and wraps it with
 * newDataObject. Reads of points go the other way without a copy: getbuffer lends the cloud's own
 * coordinates, and the points property is a memoryview over that buffer. Weights, by contrast, are
 * copied into a list. addType stores the created type in a file global that wrap needs.
 */
#include "PythonPointCloud.h"

#include "DataObject.h"
#include "PythonBuffer.h"

#include "host/algorithm/PointCloud.h"

#include <optional>
#include <vector>

namespace Valdoran::PythonEmbedding {
namespace {

// Lets getbuffer treat the point vector as one contiguous N x 3 block of doubles, with no padding
// between points.
static_assert(sizeof(Eigen::Vector3d) == 3 * sizeof(double), "points are exported as rows of three doubles");

PyObject* g_cloudType = nullptr;

/// A point cloud object: the data holder plus the shape and strides of its
/// exported buffer.
struct CloudObject {
  // Must come first, so that dataOf and the Data base type see a CloudObject as a DataObject.
  DataObject base;
  // Rewritten on each getbuffer call; views point into these arrays, which last as long as the
  // object.
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

PointCloud& cloudOf(PyObject* self) { return static_cast<PointCloud&>(*dataOf(self)); }

/// Numbers from an array of the given axes, or from nested sequences.
std::optional<std::vector<double>> numbers(PyObject* object, int ndim, Py_ssize_t columns, char const* what) {
  // An array must have exactly ndim axes, and for points exactly three columns; PythonBuffer then
  // converts its elements to doubles.
  if (PyObject_CheckBuffer(object)) {
    PythonBuffer buffer;
    if (!buffer.acquire(object)) return std::nullopt;
    if (buffer.ndim() != ndim || (ndim == 2 && buffer.shape(1) != columns)) {
      PyErr_Format(PyExc_ValueError, "%s must have the shape %s", what, ndim == 2 ? "(N, 3)" : "(N,)");
      return std::nullopt;
    }
    return buffer.toDoubles();
  }
  // Sequence path: [[1, 2, 3], [4, 5, 6]] gives the flat list 1 to 6, that is, two points. Each
  // number is read through PyFloat_AsDouble.
  PyRef rows(PySequence_Fast(object, "expected an array or a sequence"));
  if (!rows) return std::nullopt;
  std::vector<double> out;
  Py_ssize_t const count = PySequence_Fast_GET_SIZE(rows.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* row = PySequence_Fast_GET_ITEM(rows.get(), i);
    if (ndim == 1) {
      out.push_back(PyFloat_AsDouble(row));
      // -1.0 is also a valid value, so failure is told by the error check, not by the result.
      if (PyErr_Occurred()) return std::nullopt;
      continue;
    }
    PyRef items(PySequence_Fast(row, "each point must be a sequence of three numbers"));
    if (!items) return std::nullopt;
    if (PySequence_Fast_GET_SIZE(items.get()) != columns) {
      PyErr_Format(PyExc_ValueError, "%s must have three coordinates per point", what);
      return std::nullopt;
    }
    for (Py_ssize_t c = 0; c < columns; ++c) {
      out.push_back(PyFloat_AsDouble(PySequence_Fast_GET_ITEM(items.get(), c)));
      if (PyErr_Occurred()) return std::nullopt;
    }
  }
  return out;
}

// points is required; weights defaults to None, which means the cloud has no weights.
PyObject* cloudNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char const* keywords[] = {"points", "weights", nullptr};
  PyObject* pointsArgument = nullptr;
  PyObject* weightsArgument = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:PointCloud", const_cast<char**>(keywords), &pointsArgument,
                                   &weightsArgument))
    return nullptr;
  try {
    auto coordinates = numbers(pointsArgument, 2, 3, "points");
    if (!coordinates) return nullptr;
    // On both paths the length is a multiple of three, so this division loses nothing.
    std::vector<Eigen::Vector3d> points(coordinates->size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i)
      points[i] = Eigen::Vector3d((*coordinates)[3 * i], (*coordinates)[3 * i + 1], (*coordinates)[3 * i + 2]);
    auto cloud = std::make_shared<PointCloud>(std::move(points));
    if (weightsArgument != Py_None) {
      auto weights = numbers(weightsArgument, 1, 1, "weights");
      if (!weights) return nullptr;
      // Weights must match the points one to one; an empty cloud accepts only empty weights.
      if (weights->size() != cloud->size()) {
        PyErr_Format(PyExc_ValueError, "%zd weights for %zd points", static_cast<Py_ssize_t>(weights->size()),
                     static_cast<Py_ssize_t>(cloud->size()));
        return nullptr;
      }
      cloud->setWeights(std::move(*weights));
    }
    return newDataObject(type, cloud);
  } catch (std::exception const& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    return nullptr;
  }
}

// Exports the cloud's own coordinates as rows of 24 bytes and columns of 8. Shape and strides are
// filled from the point count current at the time of each call.
int cloudGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* object = reinterpret_cast<CloudObject*>(self);
  auto const& points = cloudOf(self).points();
  // An empty cloud still exports a valid address.
  static double empty = 0.0;
  // The const cast only serves the C API; the readonly flag passed below keeps views from writing.
  void* data = points.empty() ? &empty : const_cast<double*>(points.front().data());
  object->shape[0] = static_cast<Py_ssize_t>(points.size());
  object->shape[1] = 3;
  object->strides[0] = 3 * sizeof(double);
  object->strides[1] = sizeof(double);
  // readonly is 1, so a request for a writable buffer fails here with BufferError.
  if (PyBuffer_FillInfo(view, self, data, static_cast<Py_ssize_t>(points.size() * 3 * sizeof(double)), 1, flags) != 0)
    return -1;
  if ((flags & PyBUF_ND) == PyBUF_ND) {
    view->itemsize = sizeof(double);
    view->ndim = 2;
    view->shape = object->shape;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? object->strides : nullptr;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
  }
  return 0;
}

Py_ssize_t cloudLength(PyObject* self) { return static_cast<Py_ssize_t>(cloudOf(self).size()); }

// Each access makes a new memoryview through cloudGetBuffer, and that view keeps the cloud alive.
PyObject* cloudPoints(PyObject* self, void*) { return PyMemoryView_FromObject(self); }

PyObject* cloudWeights(PyObject* self, void*) {
  auto const& cloud = cloudOf(self);
  if (!cloud.hasWeights()) Py_RETURN_NONE;
  // If a later float fails, PyRef drops the list together with the floats already in it.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(cloud.weights().size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < cloud.weights().size(); ++i) {
    PyObject* weight = PyFloat_FromDouble(cloud.weights()[i]);
    if (!weight) return nullptr;
    // PyList_SET_ITEM steals the new float reference.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), weight);
  }
  return list.release();
}

PyObject* cloudRepr(PyObject* self) {
  return PyUnicode_FromFormat("<valdoran.PointCloud of %zd points>", static_cast<Py_ssize_t>(cloudOf(self).size()));
}

PyGetSetDef g_cloudGetSet[] = {
    {"points", &cloudPoints, nullptr, "The points (millimetres) as a read-only N x 3 view of float64.", nullptr},
    {"weights", &cloudWeights, nullptr, "The weights as a list of floats, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_cloudSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&cloudNew)},
    {Py_tp_repr, reinterpret_cast<void*>(&cloudRepr)},
    {Py_tp_getset, g_cloudGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&cloudLength)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&cloudGetBuffer)},
    {Py_tp_doc, const_cast<char*>("PointCloud(points, weights=None): points in millimetres with optional weights.")},
    {0, nullptr},
};

PyType_Spec g_cloudSpec = {"valdoran.PointCloud", sizeof(CloudObject), 0, Py_TPFLAGS_DEFAULT, g_cloudSlots};

}  // namespace

// Same pattern as in the image set types: the global keeps the reference from creation, and
// PyModule_AddObject steals the extra one only on success.
bool PythonPointCloud::addType(PyObject* module, PyObject* dataType) {
  PyRef bases(PyTuple_Pack(1, dataType));
  if (!bases) return false;
  PyObject* type = PyType_FromSpecWithBases(&g_cloudSpec, bases.get());
  if (!type) return false;
  Py_XDECREF(g_cloudType);
  g_cloudType = type;
  Py_INCREF(type);
  if (PyModule_AddObject(module, "PointCloud", type) != 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

// Needs the type stored by addType.
PyObject* PythonPointCloud::wrap(std::shared_ptr<PointCloud> const& cloud) {
  return newDataObject(reinterpret_cast<PyTypeObject*>(g_cloudType), cloud);
}

}  // namespace Valdoran::PythonEmbedding
