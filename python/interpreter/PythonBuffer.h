#pragma once

#include "GilLock.h"

#include "host/image/PixelType.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace Valdoran::PythonEmbedding {

/// The elements of a Python object that exports the buffer protocol (a
/// numpy array, a memoryview, ...), taken read-only with its format and
/// strides and released when this goes. The caller holds the interpreter
/// lock throughout.
class PythonBuffer {
 public:
  PythonBuffer() = default;
  ~PythonBuffer();
  PythonBuffer(PythonBuffer const&) = delete;
  PythonBuffer& operator=(PythonBuffer const&) = delete;

  /// False, with a Python error set, when the object exports no buffer.
  bool acquire(PyObject* object);

  int ndim() const { return m_view.ndim; }
  Py_ssize_t shape(int axis) const { return m_view.shape[axis]; }
  Py_ssize_t elementCount() const;

  /// The pixel type whose elements the buffer's hold (native or
  /// little-endian 8-, 16- and 32-bit integers, 32- and 64-bit floats);
  /// nothing, with a TypeError set that names the format, for any other.
  std::optional<PixelType> pixelType() const;

  /// Copies the elements in C order (last axis fastest) to `out`, which
  /// holds `elementCount()` elements of the buffer's item size.
  void copyTo(void* out) const;
  /// The elements in C order, converted to double; nothing, with a
  /// TypeError set, for a format other than those of `pixelType`.
  std::optional<std::vector<double>> toDoubles() const;

 private:
  template <typename F>
  void forEachElement(F&& f) const;

  Py_buffer m_view{};
  bool m_acquired = false;
};

}  // namespace Valdoran::PythonEmbedding
