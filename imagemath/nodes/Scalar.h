#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/nodes/ScalarGl.h"

namespace Valdoran::ImageMath {

/// A constant leaf: one number of type T (int, float or double), the same at
/// every element. It keeps the number in its own type; on the GPU it is one
/// uniform (`ScalarGl`).
template <typename T>
class Scalar : public ExprBaseTpl<Scalar<T>>, public ExprInterface, public internal::ScalarGl<Scalar<T>> {
 public:
  using ValueType = T;

  explicit Scalar(T value) : m_value(value) {}

  /// A single element of one channel whose pixel type is T's.
  ImageDescriptor imgDesc() const override {
    return ImageDescriptor(Utils::imageTypeId<T>(), Eigen::Vector3i(1, 1, 1), 1);
  }
  int numImgs() const override { return 0; }
  DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GpuAllowed; }

  T const& value() const { return m_value; }

 private:
  T m_value;
};

}  // namespace Valdoran::ImageMath
