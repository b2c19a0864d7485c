#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ValueType.h"
#include "imagemath/nodes/SelectBase.h"

#include "host/imagemath/SelectGl.h"
#include "host/imagemath/combineImageDescriptors.h"

#include <algorithm>

namespace Valdoran::ImageMath::internal {

/// Per element the lhs value where the condition holds, else the rhs value.
/// Its descriptor is computed once, when it is built: the lhs's, the rhs's and
/// the condition's (with the lhs's channel count, at least 1) combined in
/// this order.
template <typename Cond, typename Lhs, typename Rhs>
class SelectTpl : public ExprBaseTpl<SelectTpl<Cond, Lhs, Rhs>>, public SelectBase, public SelectGl {
 public:
  using ValueType = ArithmeticValueType<ValueTypeOf<Lhs>, ValueTypeOf<Rhs>>;

  SelectTpl(Cond const& condition, Lhs const& lhs, Rhs const& rhs)
      : m_condition(condition), m_lhs(lhs), m_rhs(rhs), m_descriptor(combinedDescriptor()) {}
  SelectTpl(SelectTpl const&) = default;
  SelectTpl& operator=(SelectTpl const&) = delete;

  /// The descriptor cached when the node was built; no operand is asked.
  ImageDescriptor imgDesc() const override { return m_descriptor; }
  int numImgs() const override { return std::max({m_condition.numImgs(), m_lhs.numImgs(), m_rhs.numImgs()}); }
  DeviceStrategy deviceStrategy() const override {
    return minStrategy(m_condition.deviceStrategy(), m_lhs.deviceStrategy(), m_rhs.deviceStrategy());
  }

  Lhs& lhs() override { return m_lhs; }
  Lhs const& lhs() const override { return m_lhs; }
  Rhs& rhs() override { return m_rhs; }
  Rhs const& rhs() const override { return m_rhs; }
  Cond& condition() override { return m_condition; }
  Cond const& condition() const override { return m_condition; }

 private:
  ImageDescriptor combinedDescriptor() const {
    ImageDescriptor const l = m_lhs.imgDesc();
    ImageDescriptor c = m_condition.imgDesc();
    c.setChannels(l.channels() > 0 ? l.channels() : 1);
    return combineImageDescriptors({l, m_rhs.imgDesc(), c}, false, std::nullopt);
  }

  Cond m_condition;
  Lhs m_lhs;
  Rhs m_rhs;
  ImageDescriptor m_descriptor;
};

}  // namespace Valdoran::ImageMath::internal
