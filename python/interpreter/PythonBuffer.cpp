#include "PythonBuffer.h"

#include <cstring>
#include <string>
#include <vector>

namespace Valdoran::PythonEmbedding {
namespace {

/// The element type letter of a struct-module format of one item; nothing
/// for formats of several items or of big-endian items.
std::optional<char> typeLetter(char const* format) {
  // A null format means unsigned bytes, as the buffer protocol defines it.
  if (!format) return 'B';
  std::string text(format);
  if (!text.empty() && (text[0] == '@' || text[0] == '=' || text[0] == '<')) text.erase(0, 1);
  // For example "<f" becomes "f" and is accepted, while ">f" and "2f" keep two characters and
  // yield nothing.
  if (text.size() != 1) return std::nullopt;
  return text[0];
}

template <typename T>
double read(char const* element) {
  T value;
  std::memcpy(&value, element, sizeof(T));
  return static_cast<double>(value);
}

}  // namespace

PythonBuffer::~PythonBuffer() {
  if (m_acquired) PyBuffer_Release(&m_view);
}

bool PythonBuffer::acquire(PyObject* object) {
  // PyBUF_RECORDS_RO asks for format, shape and strides, so non-contiguous views are accepted too.
  if (PyObject_GetBuffer(object, &m_view, PyBUF_RECORDS_RO) != 0) return false;
  m_acquired = true;
  return true;
}

Py_ssize_t PythonBuffer::elementCount() const {
  // A 0-dimensional buffer counts as one element, and any axis of length 0 makes the count 0.
  Py_ssize_t count = 1;
  for (int i = 0; i < m_view.ndim; ++i) count *= m_view.shape[i];
  return count;
}

std::optional<PixelType> PythonBuffer::pixelType() const {
  auto letter = typeLetter(m_view.format);
  if (letter) {
    auto const size = static_cast<std::size_t>(m_view.itemsize);
    switch (*letter) {
      case 'b': return PixelType::Char;
      case 'B': return PixelType::UChar;
      case 'h': return PixelType::Short;
      case 'H': return PixelType::UShort;
      // Accepted only at 4 bytes, so an 8-byte long falls through to the TypeError below.
      case 'i':
      case 'l':
        if (size == 4) return PixelType::Int;
        break;
      case 'I':
      case 'L':
        if (size == 4) return PixelType::UInt;
        break;
      case 'f': return PixelType::Float;
      case 'd': return PixelType::Double;
      default: break;
    }
  }
  PyErr_Format(PyExc_TypeError,
               "elements of format '%s' (%zd bytes) are not supported: use 8-, 16- or 32-bit integers, "
               "float32 or float64",
               m_view.format ? m_view.format : "B", m_view.itemsize);
  return std::nullopt;
}

template <typename F>
void PythonBuffer::forEachElement(F&& f) const {
  auto const* base = static_cast<char const*>(m_view.buf);
  if (m_view.ndim == 0) {
    f(base);
    return;
  }
  // Without this return, an empty buffer would still have its offset-0 element read once.
  if (elementCount() == 0) return;
  // Exporters may leave out the strides of a C-contiguous buffer.
  std::vector<Py_ssize_t> strides(static_cast<std::size_t>(m_view.ndim), m_view.itemsize);
  // Going from the last axis back, each missing stride is the next stride times the next axis
  // length: shape {2,3} with item size 4 gives {12,4}.
  for (int i = m_view.ndim - 1; i >= 0; --i) {
    if (m_view.strides) strides[i] = m_view.strides[i];
    else if (i + 1 < m_view.ndim) strides[i] = strides[i + 1] * m_view.shape[i + 1];
  }
  // An odometer over the axes, last axis fastest, following the strides.
  std::vector<Py_ssize_t> index(static_cast<std::size_t>(m_view.ndim), 0);
  while (true) {
    Py_ssize_t offset = 0;
    for (int i = 0; i < m_view.ndim; ++i) offset += index[i] * strides[i];
    f(base + offset);
    int axis = m_view.ndim - 1;
    while (axis >= 0 && ++index[axis] == m_view.shape[axis]) index[axis--] = 0;
    if (axis < 0) return;
  }
}

void PythonBuffer::copyTo(void* out) const {
  auto const size = static_cast<std::size_t>(m_view.itemsize);
  // A C-contiguous buffer is copied in one memcpy of elementCount times item-size bytes.
  if (PyBuffer_IsContiguous(&m_view, 'C')) {
    std::memcpy(out, m_view.buf, static_cast<std::size_t>(elementCount()) * size);
    return;
  }
  auto* target = static_cast<char*>(out);
  forEachElement([&](char const* element) {
    std::memcpy(target, element, size);
    target += size;
  });
}

std::optional<std::vector<double>> PythonBuffer::toDoubles() const {
  auto type = pixelType();
  if (!type) return std::nullopt;
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(elementCount()));
  auto append = [&](auto reader) { forEachElement([&](char const* e) { values.push_back(reader(e)); }); };
  switch (*type) {
    case PixelType::Char: append(read<signed char>); break;
    case PixelType::UChar: append(read<unsigned char>); break;
    case PixelType::Short: append(read<short>); break;
    case PixelType::UShort: append(read<unsigned short>); break;
    case PixelType::Int: append(read<int>); break;
    case PixelType::UInt: append(read<unsigned>); break;
    case PixelType::Float: append(read<float>); break;
    // Double is the only type left that `pixelType` can return here.
    default: append(read<double>); break;
  }
  return values;
}

}  // namespace Valdoran::PythonEmbedding
