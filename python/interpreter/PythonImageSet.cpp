/*
 * Builds the Python types valdoran.SharedImageSet and valdoran.SharedImage from PyType_Spec tables
 * and shows host image sets through them. A set object is a DataObject holding a SharedImageSet.
 * Its constructor copies each array argument into a new MemImage through imageFromArray, and its
 * sequence slots hand out images. Each indexed image is wrapped fresh by wrapImage, which keeps
 * shared pointers to the image and to its memory copy and works out the shape and strides that
 * imageGetBuffer lends to buffer views. Both type objects live in file globals set by addTypes,
 * which must run before wrap or indexing.
 */
#include "PythonImageSet.h"

#include "DataObject.h"
#include "PythonBuffer.h"

#include "host/image/ImageSizeLimits.h"
#include "host/image/SharedImageSet.h"

namespace Valdoran::PythonEmbedding {
namespace {

// Type objects created by PythonImageSet::addTypes. Each global holds one reference, which a later
// addTypes releases when it replaces the type.
PyObject* g_setType = nullptr;
PyObject* g_imageType = nullptr;

// ---- valdoran.SharedImage -------------------------------------------------

struct ImageObject {
  // The two shared pointers are held through raw pointers because tp_alloc only zero-fills the
  // object and runs no C++ constructors; imageDealloc deletes them.
  PyObject_HEAD
  std::shared_ptr<SharedImage>* image;
  /// The memory copy whose pixels the buffer exports; kept while the object
  /// lives, so that exported views stay valid whatever happens to the image.
  std::shared_ptr<MemImage const>* memory;
  // Buffer-protocol format code of one element, from formatOf; a static string literal, never
  // freed.
  char const* format;
  // Extents and byte strides in the order (slices, height, width, channels). Buffer views point
  // straight into these arrays, so they must stay put for the object's lifetime.
  Py_ssize_t shape[4];
  Py_ssize_t strides[4];
};

// Maps the host element type to a struct-module format character. Any other type gives null, which
// wrapImage turns into a RuntimeError.
char const* formatOf(PixelType type) {
  switch (type) {
    case PixelType::Char: return "b";
    case PixelType::UChar: return "B";
    case PixelType::Short: return "h";
    case PixelType::UShort: return "H";
    case PixelType::Int: return "i";
    case PixelType::UInt: return "I";
    case PixelType::Float:
    case PixelType::HalfFloat: return "f";
    case PixelType::Double: return "d";
    default: return nullptr;
  }
}

// Returns a new SharedImage object, or null with RuntimeError when the image is null, has no
// memory copy, or has an element type without a format. Strides are C-ordered from the last axis:
// for 2 slices of 3 x 4 pixels with 1 channel of 2-byte elements, the loop gives shape (2, 3, 4,
// 1) and strides (24, 8, 2, 2).
PyObject* wrapImage(std::shared_ptr<SharedImage> const& image) {
  auto memory = image ? std::shared_ptr<MemImage const>(image->sharedMem()) : nullptr;
  char const* format = memory ? formatOf(memory->descriptor().pixelType()) : nullptr;
  if (!format) {
    PyErr_SetString(PyExc_RuntimeError, "the image has no pixels in memory");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(g_imageType);
  // For a heap type, tp_alloc also takes a reference to the type, which imageDealloc gives back.
  auto* object = reinterpret_cast<ImageObject*>(type->tp_alloc(type, 0));
  if (!object) return nullptr;
  ImageDescriptor const& d = memory->descriptor();
  object->image = new std::shared_ptr<SharedImage>(image);
  object->memory = new std::shared_ptr<MemImage const>(memory);
  object->format = format;
  // The descriptor counts width, height, slices; the exported axes run the other way, so the
  // channels of one pixel are adjacent in memory.
  Py_ssize_t const extents[4] = {d.slices(), d.height(), d.width(), d.channels()};
  Py_ssize_t stride = static_cast<Py_ssize_t>(d.typeSize());
  for (int axis = 3; axis >= 0; --axis) {
    object->shape[axis] = extents[axis];
    object->strides[axis] = stride;
    stride *= extents[axis];
  }
  return reinterpret_cast<PyObject*>(object);
}

// Frees the two shared pointers, then the object, then the type reference taken at allocation. The
// type is read before tp_free because self is gone afterwards.
void imageDealloc(PyObject* self) {
  auto* object = reinterpret_cast<ImageObject*>(self);
  delete object->image;
  delete object->memory;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Only for objects made by wrapImage, whose memory pointer is set and non-null.
ImageDescriptor const& descriptorOf(PyObject* self) {
  return (*reinterpret_cast<ImageObject*>(self)->memory)->descriptor();
}

// Without PyBUF_ND the view stays as PyBuffer_FillInfo left it: a flat run of bytes. With PyBUF_ND
// it gets the 4-D shape, and it gets strides and format only when the flags ask for them; all of
// these point into the object itself.
int imageGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* object = reinterpret_cast<ImageObject*>(self);
  auto const& memory = *object->memory;
  // Host data is read-only to scripts: a writable request fails here.
  if (PyBuffer_FillInfo(view, self, const_cast<void*>(memory->data()), static_cast<Py_ssize_t>(memory->byteSize()),
                        1, flags) != 0)
    return -1;
  if ((flags & PyBUF_ND) == PyBUF_ND) {
    // The element size equals the stride of the channel axis.
    view->itemsize = object->strides[3];
    view->ndim = 4;
    view->shape = object->shape;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? object->strides : nullptr;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(object->format) : nullptr;
  }
  return 0;
}

// Every getter reads the descriptor of the memory copy taken at wrapping, not of the live image.
PyObject* imageWidth(PyObject* self, void*) { return PyLong_FromLong(descriptorOf(self).width()); }
PyObject* imageHeight(PyObject* self, void*) { return PyLong_FromLong(descriptorOf(self).height()); }
PyObject* imageSlices(PyObject* self, void*) { return PyLong_FromLong(descriptorOf(self).slices()); }
PyObject* imageChannels(PyObject* self, void*) { return PyLong_FromLong(descriptorOf(self).channels()); }
PyObject* imagePixelType(PyObject* self, void*) {
  // The pixel type enum is passed on as its raw number.
  return PyLong_FromUnsignedLong(static_cast<unsigned long>(descriptorOf(self).pixelType()));
}
PyObject* imageSpacing(PyObject* self, void*) {
  auto const& s = descriptorOf(self).spacing();
  return Py_BuildValue("(ddd)", s[0], s[1], s[2]);
}

PyObject* imageRepr(PyObject* self) {
  auto const& d = descriptorOf(self);
  return PyUnicode_FromFormat("<valdoran.SharedImage %s>", d.toString().c_str());
}

// Read-only properties: no setter is given for any of them.
PyGetSetDef g_imageGetSet[] = {
    {"width", &imageWidth, nullptr, "Pixels along the first image axis.", nullptr},
    {"height", &imageHeight, nullptr, "Pixels along the second image axis.", nullptr},
    {"slices", &imageSlices, nullptr, "Pixels along the third image axis.", nullptr},
    {"channels", &imageChannels, nullptr, "Values per pixel.", nullptr},
    {"pixel_type", &imagePixelType, nullptr, "The OpenGL type code of the elements.", nullptr},
    {"spacing", &imageSpacing, nullptr, "The pixel spacing (millimetres) along the three axes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no buffer release slot. FillInfo stores self in view->obj with a new reference, so a
// view keeps the object, and through it the pixels, alive.
PyType_Slot g_imageSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&imageDealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&imageRepr)},
    {Py_tp_getset, g_imageGetSet},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&imageGetBuffer)},
    {Py_tp_doc, const_cast<char*>("An image of the host, read-only; numpy.asarray(image) has the axes "
                                  "(slices, height, width, channels).")},
    {0, nullptr},
};

// Python code cannot call this type; instances come only from wrapImage through a set's indexing.
PyType_Spec g_imageSpec = {"valdoran.SharedImage", sizeof(ImageObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, g_imageSlots};

// ---- valdoran.SharedImageSet ----------------------------------------------

SharedImageSet& setOf(PyObject* self) { return static_cast<SharedImageSet&>(*dataOf(self)); }

/// An image copied from an array; `volume` tells whether it had slices.
std::shared_ptr<SharedImage> imageFromArray(PyObject* array, bool& volume) {
  PythonBuffer buffer;
  if (!buffer.acquire(array)) return nullptr;
  int const ndim = buffer.ndim();
  if (ndim < 2 || ndim > 4) {
    PyErr_Format(PyExc_ValueError,
                 "an image needs the axes (height, width), (slices, height, width) or (slices, height, width, "
                 "channels); got %d axes",
                 ndim);
    return nullptr;
  }
  auto type = buffer.pixelType();
  if (!type) return nullptr;
  volume = ndim >= 3;
  // With two axes every index shifts down by one. Shape (480, 640) gives slices 1, height 480,
  // width 640, channels 1 and volume false.
  int const offset = volume ? 0 : -1;
  double const slices = volume ? static_cast<double>(buffer.shape(0)) : 1.0;
  double const height = static_cast<double>(buffer.shape(1 + offset));
  double const width = static_cast<double>(buffer.shape(2 + offset));
  Py_ssize_t const channels = ndim == 4 ? buffer.shape(3) : 1;
  // Checked before the int cast below, so a huge channel count cannot wrap to a small one.
  if (channels > ImageSizeLimits::MaximumElements) {
    PyErr_Format(PyExc_ValueError, "an image cannot have %zd channels", channels);
    return nullptr;
  }
  // A non-null result is the text of the failed limit, raised as ValueError. Only sizes that pass
  // this check reach the int casts below.
  if (auto problem = ImageSizeLimits::problem(width, height, slices, static_cast<int>(channels))) {
    PyErr_SetString(PyExc_ValueError, problem->c_str());
    return nullptr;
  }
  ImageDescriptor descriptor(*type, Eigen::Vector3i(static_cast<int>(width), static_cast<int>(height),
                                                    static_cast<int>(slices)),
                             static_cast<int>(channels));
  // Pixels are copied into fresh memory owned by the new image.
  std::shared_ptr<MemImage> memory = MemImage::create(descriptor);
  buffer.copyTo(memory->data());
  return std::make_shared<SharedImage>(memory);
}

// tp_new for SharedImageSet. images is either one buffer-exporting object or a sequence of them.
// The first bad array ends construction with its own error, and the partly filled set is dropped
// along with its shared pointer.
PyObject* setNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char const* keywords[] = {"images", "modality", nullptr};
  PyObject* images = nullptr;
  int modality = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:SharedImageSet", const_cast<char**>(keywords), &images,
                                   &modality))
    return nullptr;
  auto set = std::make_shared<SharedImageSet>();
  set->setModality(modality);
  bool anyVolume = false;
  // Collects whether any array had three or more axes; that alone decides the set's kind.
  auto add = [&](PyObject* array) {
    bool volume = false;
    auto image = imageFromArray(array, volume);
    if (!image) return false;
    anyVolume = anyVolume || volume;
    set->add(image);
    return true;
  };
  // Standard exceptions from allocation or the host become MemoryError. Python errors already set
  // leave through the null returns instead.
  try {
    if (PyObject_CheckBuffer(images)) {
      if (!add(images)) return nullptr;
    } else {
      // PySequence_Fast yields a list or tuple, so the items read below are borrowed references.
      PyRef items(PySequence_Fast(images, "images must be an array or a list of arrays"));
      if (!items) return nullptr;
      Py_ssize_t const count = PySequence_Fast_GET_SIZE(items.get());
      for (Py_ssize_t i = 0; i < count; ++i)
        if (!add(PySequence_Fast_GET_ITEM(items.get(), i))) return nullptr;
    }
  } catch (std::exception const& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    return nullptr;
  }
  // An empty set, built from an empty list, keeps its default kind.
  if (!set->empty()) set->setKind(anyVolume ? Data::ImageSetKind2 : Data::ImageSet);
  return newDataObject(type, set);
}

Py_ssize_t setLength(PyObject* self) { return static_cast<Py_ssize_t>(setOf(self).size()); }

// Bounds are checked here. The sequence protocol has already added len() to a negative index, so
// s[-1] arrives as size-1, and iteration ends at the IndexError.
PyObject* setItem(PyObject* self, Py_ssize_t i) {
  auto& set = setOf(self);
  if (i < 0 || static_cast<std::size_t>(i) >= set.size()) {
    PyErr_SetString(PyExc_IndexError, "image index out of range");
    return nullptr;
  }
  try {
    // Each call wraps anew, so two reads of the same index give two distinct objects.
    return wrapImage(set.get(static_cast<int>(i)));
  } catch (std::exception const& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

PyObject* setModality(PyObject* self, void*) { return PyLong_FromLong(setOf(self).modality()); }

PyObject* setRepr(PyObject* self) {
  auto& set = setOf(self);
  // The kind is printed as its number.
  return PyUnicode_FromFormat("<valdoran.SharedImageSet kind=%d, %zd images>", set.kind(),
                              static_cast<Py_ssize_t>(set.size()));
}

PyGetSetDef g_setGetSet[] = {
    {"modality", &setModality, nullptr, "The modality of the set (4: ultrasound channel data).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_setSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&setNew)},
    {Py_tp_repr, reinterpret_cast<void*>(&setRepr)},
    {Py_tp_getset, g_setGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&setLength)},
    {Py_sq_item, reinterpret_cast<void*>(&setItem)},
    {Py_tp_doc, const_cast<char*>("SharedImageSet(images, modality=0): a set of host images.")},
    {0, nullptr},
};

PyType_Spec g_setSpec = {"valdoran.SharedImageSet", sizeof(DataObject), 0, Py_TPFLAGS_DEFAULT, g_setSlots};

// Stores a newly created type in global and adds it to the module; a null type means creation
// failed with its error set. PyModule_AddObject steals a reference only on success, hence the
// extra reference taken before the call and dropped on failure. global keeps the reference from
// creation, and any earlier type is released.
bool addType(PyObject* module, char const* name, PyObject*& global, PyObject* type) {
  if (!type) return false;
  Py_XDECREF(global);
  global = type;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, type) != 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

}  // namespace

// The set type derives from dataType, so the Data helpers work on it; the image type has no extra
// base. If the set type fails, the image type is not created.
bool PythonImageSet::addTypes(PyObject* module, PyObject* dataType) {
  PyRef bases(PyTuple_Pack(1, dataType));
  if (!bases) return false;
  return addType(module, "SharedImageSet", g_setType, PyType_FromSpecWithBases(&g_setSpec, bases.get())) &&
         addType(module, "SharedImage", g_imageType, PyType_FromSpec(&g_imageSpec));
}

// Uses the type stored by addTypes, so it must be called after addTypes.
PyObject* PythonImageSet::wrap(std::shared_ptr<SharedImageSet> const& set) {
  return newDataObject(reinterpret_cast<PyTypeObject*>(g_setType), set);
}

}  // namespace Valdoran::PythonEmbedding
