#pragma once

#include "Image.h"
#include "Mask.h"
#include "MemImage.h"
#include "TypedImage.h"

#include <Eigen/Core>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

namespace Valdoran {

/// An image with up to one representation per kind (memory, OpenGL texture,
/// CUDA device buffer, ...). One representation is the current one; others
/// are brought up to date on demand: a memory copy is made by downloading the
/// current representation, other kinds by converting the memory copy.
///
/// Thread safety: the representation table is guarded by a mutex, so readers
/// on several threads may ask for representations at once.
class SharedImage {
 public:
  /// Options of `clone`. `AttributesOnly` copies descriptor, mask, modality
  /// and matrix but no pixels: the caller assigns new content, and zeroed
  /// pixels are allocated only if the copy is read first. Any other value
  /// copies the pixels too.
  enum CloneOptions : int { Default = 0, AttributesOnly = 4 };

  using Converter = std::function<std::shared_ptr<Image>(MemImage const&)>;

  /// A zero-filled memory image.
  explicit SharedImage(ImageDescriptor const& descriptor);
  explicit SharedImage(std::shared_ptr<MemImage> memory);
  explicit SharedImage(std::unique_ptr<MemImage> memory);
  template <typename T>
  explicit SharedImage(TypedImage<T>&& image)
      : SharedImage(std::shared_ptr<MemImage>(std::make_shared<TypedImage<T>>(std::move(image)))) {}
  /// An image whose only representation is `representation`.
  explicit SharedImage(std::shared_ptr<Image> representation);

  SharedImage(SharedImage const&) = delete;
  SharedImage& operator=(SharedImage const&) = delete;
  virtual ~SharedImage();

  virtual std::unique_ptr<SharedImage> clone(int options = Default) const;

  /// The descriptor of the current representation.
  ImageDescriptor descriptor() const;

  /// The memory copy, made up to date (downloaded) when needed. Null only when
  /// no representation can be turned into memory.
  MemImage* mem();
  MemImage const* mem() const;
  std::shared_ptr<MemImage> sharedMem();
  std::shared_ptr<MemImage const> sharedMem() const;
  /// Marks the memory copy as the current representation (after writing it).
  void setDirtyMem();

  /// The representation of the given kind, converted from the memory copy
  /// when it is missing or stale.
  std::shared_ptr<Image> sharedImageImpl(std::type_index kind, Converter const& converter) const;
  /// The representation of kind R (R provides `static std::shared_ptr<R>
  /// convertFromMem(MemImage const&)`), or null when it cannot be made.
  template <typename R>
  std::shared_ptr<R const> sharedCustom() const {
    auto image = sharedImageImpl(std::type_index(typeid(R)),
                                 [](MemImage const& m) -> std::shared_ptr<Image> { return R::convertFromMem(m); });
    return std::dynamic_pointer_cast<R const>(image);
  }
  template <typename R>
  std::shared_ptr<R> sharedCustomMutable() {
    return std::const_pointer_cast<R>(sharedCustom<R>());
  }
  /// The representation of kind R if it exists and is current, else null.
  template <typename R>
  std::shared_ptr<R> currentRepresentation() const {
    return std::dynamic_pointer_cast<R>(current(std::type_index(typeid(R))));
  }
  /// Marks the representation of kind R as the current one.
  template <typename R>
  void setDirty() {
    setDirty(std::type_index(typeid(R)));
  }
  void setDirty(std::type_index kind);

  /// Replaces the content by `representation`, which becomes the only one.
  void assign(std::shared_ptr<Image> representation);
  void assign(std::shared_ptr<MemImage> memory);

  std::shared_ptr<Mask> mask() const { return m_mask; }
  void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }

  int modality() const { return m_modality; }
  void setModality(int modality) { m_modality = modality; }

  /// Placement of the image in world coordinates.
  Eigen::Matrix4d const& matrix() const { return m_matrix; }
  void setMatrix(Eigen::Matrix4d const& matrix) { m_matrix = matrix; }

 private:
  struct Deferred {};
  SharedImage(ImageDescriptor const& descriptor, Deferred);

  struct Representation {
    std::shared_ptr<Image> image;
    bool current = false;
  };

  std::shared_ptr<Image> current(std::type_index kind) const;
  std::shared_ptr<MemImage> ensureMem() const;
  Representation const* anyCurrent() const;

  mutable std::mutex m_mutex;
  mutable std::map<std::type_index, Representation> m_representations;
  // The descriptor of a copy whose pixels are not allocated yet.
  mutable std::optional<ImageDescriptor> m_deferredDescriptor;
  std::shared_ptr<Mask> m_mask;
  int m_modality = 0;
  Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
};

}  // namespace Valdoran
