#pragma once

#include "GilLock.h"

#include <memory>

namespace Valdoran {
class SharedImageSet;
}

namespace Valdoran::PythonEmbedding {

/// The Python face of image sets, in the module `valdoran`:
///
/// `SharedImageSet(images, modality=0)`, a subtype of `Data`: a sequence of
/// `SharedImage`s (`len(s)`, `s[i]`, iteration) with its `modality`. Built
/// from Python, `images` is one array or a list of arrays (anything that
/// exports the buffer protocol, numpy arrays above all) whose axes are
/// (height, width), (slices, height, width) or (slices, height, width,
/// channels); elements may be 8-, 16- or 32-bit integers or 32- or 64-bit
/// floats and are copied. The set's data kind follows the arrays' axes, not
/// their sizes or number: 2 (volumes) when an array has three or four axes,
/// even of one slice, and 1 (2-D images) otherwise.
///
/// `SharedImage`: one image, read-only. It exports its pixels through the
/// buffer protocol with the axes (slices, height, width, channels), so that
/// `numpy.asarray(image)` views them without a copy; `width`, `height`,
/// `slices`, `channels`, `pixel_type` (the OpenGL type code) and `spacing`
/// describe it.
class PythonImageSet {
 public:
  /// Creates both types (the set deriving from `dataType`) and adds them to
  /// `module`; false with a Python error set.
  static bool addTypes(PyObject* module, PyObject* dataType);
  /// A new `valdoran.SharedImageSet` holding `set`; null with a Python error.
  static PyObject* wrap(std::shared_ptr<SharedImageSet> const& set);
};

}  // namespace Valdoran::PythonEmbedding
