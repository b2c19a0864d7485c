#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/nodes/ArrayBase.h"
#include "imagemath/nodes/ArrayGl.h"

#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "host/imagemath/CoordinateMapping.h"

#include <Eigen/Core>

#include <type_traits>

namespace Valdoran::ImageMath {

template <typename ImageType, typename T, bool CoordinateRead>
class Array;

namespace internal {
/// Stands in for the coordinate mapping of a leaf that reads by linear index.
struct NoCoordinateMapping {};

template <typename E, typename Expression>
void assignExpression(Array<SharedImage, E, false>& destination, Expression const& expression);
template <typename V, typename Expression>
void assignExpression(Array<TypedImage<V>, V, false>& destination, Expression const& expression);
}  // namespace internal

/// The leaf of an expression that stands for the pixels of one image.
///
/// `ImageType` is `SharedImage` (a type-erased leaf whose element type `T` is
/// void, or a destination leaf with a declared element type) or
/// `TypedImage<T>` (a CPU view), either possibly const. `CoordinateRead`
/// false makes a linear leaf, read at the destination element's own linear
/// index; true makes a leaf read at the output coordinates through its
/// coordinate mapping (offset, axis order) and wrap mode, which reports the
/// extent `size` as its own.
///
/// The leaf never owns its image: the image, and the CPU memory behind the
/// element pointer of a view, must outlive the leaf and every copy of it. A
/// copy is rebuilt from the image: it starts unnamed and takes its element
/// pointer and device strategy anew.
template <typename ImageType, typename T, bool CoordinateRead = false>
class Array : public ExprBaseTpl<Array<ImageType, T, CoordinateRead>>,
              public internal::ArrayBase,
              public internal::ArrayGl<Array<ImageType, T, CoordinateRead>> {
  using Gl = internal::ArrayGl<Array<ImageType, T, CoordinateRead>>;
  friend Gl;

 public:
  static constexpr bool isTypeErasedLeaf = std::is_same_v<std::remove_const_t<ImageType>, SharedImage>;
  static constexpr bool isCoordinateRead = CoordinateRead;
  using Image = ImageType;
  using ElementType = T;
  /// Element pointer type: const for a leaf over a const image.
  using Element = std::conditional_t<std::is_const_v<ImageType>, T const, T>;
  /// Values of a type-erased leaf have no static type; a view yields doubles.
  using ValueType = std::conditional_t<isTypeErasedLeaf, void, double>;

  static_assert(isTypeErasedLeaf || std::is_same_v<std::remove_const_t<ImageType>, TypedImage<T>>,
                "an image leaf is over a SharedImage or over a TypedImage of its element type");

  Array(ImageType& image, bool raw = false, MagFilter magFilter = MagFilter::Nearest, Wrap wrap = Wrap::ClampToEdge,
        Eigen::Vector4f const& borderColor = Eigen::Vector4f::Zero())
      : m_image(&image), m_raw(raw), m_magFilter(magFilter), m_wrap(wrap), m_borderColor(borderColor) {
    if constexpr (isTypeErasedLeaf) {
      if constexpr (!std::is_void_v<T>) {
        auto* memory = image.mem();
        m_dataPointer = memory ? static_cast<Element*>(memory->data()) : nullptr;
      }
      m_strategy = internal::imageDeviceStrategy(image.descriptor());
    } else {
      m_dataPointer = image.pointer();
    }
  }

  /// A leaf over the same image that reads at the output coordinates, with
  /// the linear leaf's sampling settings and the default mapping.
  template <bool C = CoordinateRead, std::enable_if_t<C, int> = 0>
  explicit Array(Array<ImageType, T, false> const& linear)
      : Array(linear.image(), linear.raw(), linear.magFilter(), linear.wrap(), linear.borderColor()) {}

  Array(Array const& other)
      : Array(*other.m_image, other.m_raw, other.m_magFilter, other.m_wrap, other.m_borderColor) {
    m_mapping = other.m_mapping;
  }
  /// A moved leaf is rebuilt like a copy but keeps its device strategy: it is
  /// the same leaf (a view made from a type-erased leaf keeps its source's).
  Array(Array&& other) : Array(static_cast<Array const&>(other)) { m_strategy = other.m_strategy; }
  Array& operator=(Array const&) = delete;

  /// Evaluates `expression` into this leaf's image, element by element over
  /// the image's full extent: on the GPU when the host's evaluator takes it,
  /// else on the CPU (see `internal::assignExpression`). A leaf over a CPU
  /// view runs the CPU loop alone.
  template <typename Expression>
  Array& operator=(ExprBaseTpl<Expression> const& expression) {
    internal::assignExpression(*this, static_cast<Expression const&>(expression));
    return *this;
  }

  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = m_image->descriptor();
    if constexpr (CoordinateRead) descriptor.setDimensions(m_mapping.size);
    return descriptor;
  }
  int numImgs() const override { return 1; }
  DeviceStrategy deviceStrategy() const override { return m_strategy; }

  ImageType& image() const { return *m_image; }
  /// First element of a view (or of a declared destination's CPU memory when
  /// the leaf was built); null for a type-erased leaf.
  Element* dataPointer() const { return m_dataPointer; }
  bool raw() const { return m_raw; }
  MagFilter magFilter() const { return m_magFilter; }
  Wrap wrap() const { return m_wrap; }
  Eigen::Vector4f const& borderColor() const { return m_borderColor; }

  /// Used when a view is made from a type-erased leaf: the view keeps its
  /// source's strategy.
  void setDeviceStrategy(DeviceStrategy strategy) { m_strategy = strategy; }

  template <bool C = CoordinateRead, std::enable_if_t<C, int> = 0>
  internal::CoordinateMapping const& mapping() const {
    return m_mapping;
  }
  template <bool C = CoordinateRead, std::enable_if_t<C, int> = 0>
  void setMapping(internal::CoordinateMapping const& mapping) {
    Eigen::Vector3i const order = mapping.axisOrder;
    m_mapping = mapping;
    m_mapping.setAxisOrder(order);
  }
  template <bool C = CoordinateRead, std::enable_if_t<C, int> = 0>
  void setOffset(Eigen::Vector3i const& offset) {
    m_mapping.offset = offset;
  }
  template <bool C = CoordinateRead, std::enable_if_t<C, int> = 0>
  void setSize(Eigen::Vector3i const& size) {
    m_mapping.size = size;
  }
  /// Sets the axis order and its inverse; throws std::invalid_argument when
  /// `order` is not a permutation of (0, 1, 2).
  template <bool C = CoordinateRead, std::enable_if_t<C, int> = 0>
  void setAxisOrder(Eigen::Vector3i const& order) {
    m_mapping.setAxisOrder(order);
  }

 private:
  internal::ArrayReadSettings readSettings() const {
    internal::ArrayReadSettings settings;
    settings.imageDescriptor = m_image->descriptor();
    settings.raw = m_raw;
    settings.magFilter = m_magFilter;
    settings.wrap = m_wrap;
    settings.borderColor = m_borderColor;
    settings.coordinateRead = CoordinateRead;
    if constexpr (CoordinateRead) settings.mapping = m_mapping;
    return settings;
  }

  ImageType* m_image;
  std::conditional_t<CoordinateRead, internal::CoordinateMapping, internal::NoCoordinateMapping> m_mapping{};
  Element* m_dataPointer = nullptr;
  bool m_raw;
  MagFilter m_magFilter;
  Wrap m_wrap;
  Eigen::Vector4f m_borderColor;
  DeviceStrategy m_strategy = DeviceStrategy::CpuOnly;
};

}  // namespace Valdoran::ImageMath
