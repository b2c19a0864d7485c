#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ValueType.h"
#include "imagemath/nodes/UnaryOpBase.h"
#include "imagemath/nodes/UnaryOpGl.h"

#include "host/image/PixelType.h"

#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// Applies the one-operand functor `Op` (abs, log, sqrt, pow2) element by
/// element to its operand, held by value. It stores its result pixel type
/// when built: double when the operand's values have a static type (CPU
/// views), else the pixel type of the operand's descriptor at that moment. A
/// copy keeps it.
template <typename Op, typename Operand>
class UnaryOpTpl : public ExprBaseTpl<UnaryOpTpl<Op, Operand>>, public UnaryOpBase, public UnaryOpGl {
 public:
  using ValueType = std::conditional_t<isTypeErased<Operand>, void, double>;

  UnaryOpTpl(Operand const& operand, Op const& op)
      : UnaryOpBase(resultTypeFor(operand)), m_operand(operand), m_op(op) {}
  UnaryOpTpl(UnaryOpTpl const&) = default;
  UnaryOpTpl& operator=(UnaryOpTpl const&) = delete;

  int numImgs() const override { return m_operand.numImgs(); }
  DeviceStrategy deviceStrategy() const override { return m_operand.deviceStrategy(); }

  Operand const& operand() const override { return m_operand; }
  Operand& operand() override { return m_operand; }
  Op const& op() const override { return m_op; }

 private:
  static PixelType resultTypeFor(Operand const& operand) {
    if constexpr (std::is_void_v<ValueType>) return operand.imgDesc().pixelType();
    else return Utils::pixelTypeId<ValueType>();
  }

  Operand m_operand;
  Op m_op;
};

}  // namespace Valdoran::ImageMath::internal
