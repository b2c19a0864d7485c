/*
 * Builds the embedded "valdoran" Python module and moves host data between C++ and Python.
 * registerBuiltin must run before Python starts, so that the first import runs initModule.
 * initModule creates the Data base type, keeps it in g_dataType, and lets PythonImageSet and
 * PythonPointCloud add subtypes of it. wrap imports the module when needed, so that the type
 * exists, then picks the most specific wrapper. unwrap accepts Data or any subtype of it.
 */
#include "GilLock.h"

#include "ValdoranModule.h"

#include "DataObject.h"
#include "PythonImageSet.h"
#include "PythonPointCloud.h"

#include "host/algorithm/Data.h"
#include "host/algorithm/PointCloud.h"
#include "host/core/Log.h"
#include "host/image/SharedImageSet.h"
#include "host/plugin/ApplicationController.h"

#include <atomic>

namespace Valdoran::PythonEmbedding {
namespace {

std::atomic<ApplicationController*> g_controller{nullptr};
PyObject* g_dataType = nullptr;

// Deleting the heap holder drops this object's share of the data. The type is released after
// tp_free because each instance of a PyType_FromSpec heap type holds a reference to it.
void dataDealloc(PyObject* self) {
  auto* object = reinterpret_cast<DataObject*>(self);
  delete object->data;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* dataKind(PyObject* self, void*) {
  auto* object = reinterpret_cast<DataObject*>(self);
  // A missing holder or an empty pointer reports kind 0.
  return PyLong_FromLong(object->data && *object->data ? (*object->data)->kind() : 0);
}

PyObject* dataRepr(PyObject* self) {
  auto* object = reinterpret_cast<DataObject*>(self);
  int kind = object->data && *object->data ? (*object->data)->kind() : 0;
  return PyUnicode_FromFormat("<valdoran.Data kind=%d>", kind);
}

PyGetSetDef g_dataGetSet[] = {
    {"kind", &dataKind, nullptr, "The host's kind of the data.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_dataSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&dataDealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&dataRepr)},
    {Py_tp_getset, g_dataGetSet},
    {Py_tp_doc, const_cast<char*>("A data item of the host.")},
    {0, nullptr},
};

// Scripts cannot call Data() directly, so objects come only through newDataObject or subtypes;
// BASETYPE is what lets those subtypes derive from it.
PyType_Spec g_dataSpec = {"valdoran.Data", sizeof(DataObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, g_dataSlots};

PyObject* moduleLog(PyObject*, PyObject* args) {
  int level = 0;
  char const* message = nullptr;
  if (!PyArg_ParseTuple(args, "is:log", &level, &message)) return nullptr;
  // Levels outside Trace..Error raise ValueError instead of logging; for example, log(5, "x")
  // fails.
  if (level < Log::Trace || level > Log::Error) {
    PyErr_SetString(PyExc_ValueError, "log level must be between TRACE (0) and ERROR (4)");
    return nullptr;
  }
  if (Log::isAccepted(level, "Python")) Log::log(level, "Python", message, "", -1);
  Py_RETURN_NONE;
}

PyObject* moduleApplication(PyObject*, PyObject*) {
  ApplicationController* controller = g_controller.load();
  if (!controller) Py_RETURN_NONE;
  return PyUnicode_FromString(controller->name().c_str());
}

PyMethodDef g_methods[] = {
    {"log", &moduleLog, METH_VARARGS, "log(level, message): writes a message into the host log."},
    {"application", &moduleApplication, METH_NOARGS, "The name of the running application, or None."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "valdoran", "Access to the Valdoran host.", -1, g_methods,
                        nullptr, nullptr, nullptr, nullptr};

PyObject* initModule() {
  PyRef module(PyModule_Create(&g_module));
  if (!module) return nullptr;
  PyObject* type = PyType_FromSpec(&g_dataSpec);
  if (!type) return nullptr;
  // A later run of initModule replaces any earlier type. g_dataType keeps its own reference, and
  // the extra INCREF is the one PyModule_AddObject takes on success; on failure it is not taken,
  // so it is dropped here.
  Py_XDECREF(g_dataType);
  g_dataType = type;
  Py_INCREF(type);
  if (PyModule_AddObject(module.get(), "Data", type) != 0) {
    Py_DECREF(type);
    return nullptr;
  }
  if (!PythonImageSet::addTypes(module.get(), type) || !PythonPointCloud::addType(module.get(), type)) return nullptr;
  struct Constant {
    char const* name;
    int value;
  };
  for (auto c : {Constant{"TRACE", Log::Trace}, Constant{"DEBUG", Log::Debug}, Constant{"INFO", Log::Info},
                 Constant{"WARNING", Log::Warning}, Constant{"ERROR", Log::Error}})
    if (PyModule_AddIntConstant(module.get(), c.name, c.value) != 0) return nullptr;
  return module.release();
}

}  // namespace

PyObject* newDataObject(PyTypeObject* type, std::shared_ptr<Data> data) {
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  // The shared_ptr lives on the heap because tp_alloc only provides raw memory and runs no C++
  // constructor; dataDealloc deletes it.
  reinterpret_cast<DataObject*>(object)->data = new std::shared_ptr<Data>(std::move(data));
  return object;
}

void ValdoranModule::registerBuiltin() {
  static bool registered = false;
  if (registered) return;
  // If appending fails, registered stays false, so a later call tries again.
  registered = PyImport_AppendInittab("valdoran", &initModule) == 0;
}

void ValdoranModule::setApplicationController(ApplicationController* controller) { g_controller = controller; }

PyObject* ValdoranModule::wrap(std::shared_ptr<Data> const& data) {
  // The import runs initModule, which sets g_dataType; if the import fails, null returns with the
  // Python error already set.
  if (!g_dataType) {
    PyRef module(PyImport_ImportModule("valdoran"));
    if (!module) return nullptr;
  }
  // Subtypes are checked first, so plain Data is only the fallback.
  if (auto set = std::dynamic_pointer_cast<SharedImageSet>(data)) return PythonImageSet::wrap(set);
  if (auto cloud = std::dynamic_pointer_cast<PointCloud>(data)) return PythonPointCloud::wrap(cloud);
  return newDataObject(reinterpret_cast<PyTypeObject*>(g_dataType), data);
}

std::shared_ptr<Data> ValdoranModule::unwrap(PyObject* object) {
  // Before the module exists, or for a foreign object, the result is null.
  if (!g_dataType || !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(g_dataType))) return nullptr;
  return dataOf(object);
}

}  // namespace Valdoran::PythonEmbedding
