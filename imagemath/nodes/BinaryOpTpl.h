#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ValueType.h"
#include "imagemath/nodes/BinaryOpBase.h"

#include "host/image/PixelType.h"
#include "host/imagemath/BinaryOpGl.h"

#include <algorithm>
#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// Applies the two-operand functor `Op` element by element to its left and
/// right operand, both held by value.
///
/// It stores its result pixel type when built: unsigned 8-bit for
/// `ImgOps::greater`; the pixel type of its value type when its operands'
/// values have a static type (double over CPU views); otherwise the pixel type
/// of the left operand's descriptor at that moment. A copy works it out again.
template <typename Op, typename Lhs, typename Rhs>
class BinaryOpTpl : public ExprBaseTpl<BinaryOpTpl<Op, Lhs, Rhs>>, public BinaryOpBase, public BinaryOpGl {
 public:
  using ValueType = std::conditional_t<std::is_same_v<Op, ImgOps::greater>, bool,
                                       ArithmeticValueType<ValueTypeOf<Lhs>, ValueTypeOf<Rhs>>>;

  BinaryOpTpl(Lhs const& lhs, Rhs const& rhs, Op const& op)
      : BinaryOpBase(resultTypeFor(lhs)), m_lhs(lhs), m_rhs(rhs), m_op(op) {}

  /// Runs the constructor again on the source's operands.
  BinaryOpTpl(BinaryOpTpl const& other) : BinaryOpTpl(other.m_lhs, other.m_rhs, other.m_op) {}
  BinaryOpTpl& operator=(BinaryOpTpl const&) = delete;

  int numImgs() const override { return std::max(m_lhs.numImgs(), m_rhs.numImgs()); }
  DeviceStrategy deviceStrategy() const override {
    return minStrategy(m_lhs.deviceStrategy(), m_rhs.deviceStrategy());
  }

  /// The operands themselves, as their own types (the shader halves of the
  /// family base's accessors).
  Lhs& lhs() override { return m_lhs; }
  Lhs const& lhs() const override { return m_lhs; }
  Rhs& rhs() override { return m_rhs; }
  Rhs const& rhs() const override { return m_rhs; }
  Op const& op() const override { return m_op; }

 private:
  static PixelType resultTypeFor(Lhs const& lhs) {
    if constexpr (std::is_same_v<Op, ImgOps::greater>) return PixelType::UChar;
    else if constexpr (!std::is_void_v<ValueType>) return Utils::pixelTypeId<ValueType>();
    else return lhs.imgDesc().pixelType();
  }

  Lhs m_lhs;
  Rhs m_rhs;
  Op m_op;
};

}  // namespace Valdoran::ImageMath::internal
