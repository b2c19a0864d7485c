#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/nodes/DeviceStrategyWrapperGl.h"
#include "imagemath/nodes/UnaryWrapperBase.h"

#include <cstdint>

namespace Valdoran::ImageMath::internal {

/// Holds its operand together with a device strategy chosen by its builder.
/// It reports the smaller of that strategy and its operand's (it can lower a
/// tree's strategy, never raise it) and is transparent otherwise: values,
/// descriptor, image count and shader text are its operand's.
template <typename Operand>
class DeviceStrategyWrapperTpl : public ExprBaseTpl<DeviceStrategyWrapperTpl<Operand>>,
                                 public UnaryWrapperBase,
                                 public DeviceStrategyWrapperGl {
 public:
  using ValueType = typename Operand::ValueType;

  DeviceStrategyWrapperTpl(Operand const& operand, DeviceStrategy strategy)
      : m_operand(operand), m_strategy(strategy) {}
  DeviceStrategyWrapperTpl(DeviceStrategyWrapperTpl const&) = default;
  DeviceStrategyWrapperTpl& operator=(DeviceStrategyWrapperTpl const&) = delete;

  ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
  int numImgs() const override { return m_operand.numImgs(); }
  DeviceStrategy deviceStrategy() const override { return minStrategy(m_strategy, m_operand.deviceStrategy()); }

  Operand const& operand() const override { return m_operand; }
  Operand& operand() override { return m_operand; }

  /// The strategy stored by the builder.
  DeviceStrategy storedStrategy() const { return m_strategy; }

 private:
  Operand m_operand;
  DeviceStrategy m_strategy;
};

}  // namespace Valdoran::ImageMath::internal
