#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ValueType.h"
#include "imagemath/nodes/ChannelReductionBase.h"

#include "host/image/PixelType.h"
#include "host/imagemath/ChannelReductionGl.h"

#include <type_traits>

namespace Valdoran::ImageMath::internal {

/// Folds all channels of its operand into one with the two-operand functor
/// `Op` (the system uses `ImgOps::add`: the sum over channels). It takes the
/// operand's channel count when built; that count is also the operand's
/// element stride per pixel on the CPU.
template <typename Op, typename Operand>
class ChannelReductionTpl : public ExprBaseTpl<ChannelReductionTpl<Op, Operand>>,
                            public ChannelReductionBase,
                            public ChannelReductionGl {
 public:
  using ValueType = std::conditional_t<isTypeErased<Operand>, void, double>;

  explicit ChannelReductionTpl(Operand const& operand, Op const& op = Op())
      : m_operand(operand), m_op(op), m_channels(m_operand.imgDesc().channels()) {}
  ChannelReductionTpl(ChannelReductionTpl const&) = default;
  ChannelReductionTpl& operator=(ChannelReductionTpl const&) = delete;

  /// The operand's descriptor with one channel; double over CPU views.
  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = m_operand.imgDesc();
    descriptor.setChannels(1);
    if constexpr (!std::is_void_v<ValueType>) descriptor.setPixelType(Utils::pixelTypeId<ValueType>());
    return descriptor;
  }
  int numImgs() const override { return m_operand.numImgs(); }
  DeviceStrategy deviceStrategy() const override { return m_operand.deviceStrategy(); }

  Operand const& operand() const override { return m_operand; }
  Operand& operand() override { return m_operand; }
  Op const& op() const override { return m_op; }

  /// The operand's channel count taken when the node was built.
  int channels() const { return m_channels; }

 private:
  Operand m_operand;
  Op m_op;
  int m_channels;
};

}  // namespace Valdoran::ImageMath::internal
