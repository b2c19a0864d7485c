#include "GilLock.h"

#include "DataBinding.h"

#include "ValdoranModule.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace Valdoran::PythonEmbedding {
namespace {

struct Converters {
  std::mutex mutex;
  std::vector<std::pair<DataBinding::ToPython, DataBinding::FromPython>> list;
};

Converters& converters() {
  static Converters instance;
  return instance;
}

std::vector<std::pair<DataBinding::ToPython, DataBinding::FromPython>> snapshot() {
  std::lock_guard<std::mutex> lock(converters().mutex);
  return converters().list;
}

}  // namespace

void DataBinding::addConverter(ToPython toPython, FromPython fromPython) {
  std::lock_guard<std::mutex> lock(converters().mutex);
  converters().list.emplace_back(std::move(toPython), std::move(fromPython));
}

PyObject* DataBinding::toPython(std::shared_ptr<Data> const& data) {
  if (!data) Py_RETURN_NONE;
  for (auto const& converter : snapshot()) {
    if (!converter.first) continue;
    if (PyObject* object = converter.first(data)) return object;
    if (PyErr_Occurred()) return nullptr;
  }
  return ValdoranModule::wrap(data);
}

void DataBinding::fromPython(PyObject* value, std::vector<std::shared_ptr<Data>>& out) {
  if (value == Py_None) return;
  if (PyList_Check(value) || PyTuple_Check(value)) {
    PyRef items(PySequence_Fast(value, "expected a sequence"));
    Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) fromPython(PySequence_Fast_GET_ITEM(items.get(), i), out);
    return;
  }
  if (auto data = ValdoranModule::unwrap(value)) {
    out.push_back(std::move(data));
    return;
  }
  for (auto const& converter : snapshot()) {
    if (!converter.second) continue;
    if (auto data = converter.second(value)) {
      out.push_back(std::move(data));
      return;
    }
  }
  throw std::runtime_error(std::string("Cannot convert a Python object of type ") + Py_TYPE(value)->tp_name +
                           " into data");
}

}  // namespace Valdoran::PythonEmbedding
