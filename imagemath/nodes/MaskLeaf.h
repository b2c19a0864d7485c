#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/nodes/MaskLeafBase.h"
#include "imagemath/nodes/StashTpl.h"
#include "imagemath/nodes/StashVariable.h"

#include "host/core/Log.h"
#include "host/imagemath/MaskLeafGl.h"

#include <algorithm>
#include <memory>

namespace Valdoran::ImageMath {

/// The leaf whose value at a pixel is a mask's unsigned 8-bit verdict on that
/// pixel (0 outside, above 0 inside), judged from the pixel's position and
/// its channel values. It holds its image leaf inside a stash, which reads
/// all channels of a pixel once per thread. The mask is shared.
///
/// A leaf without a mask is built (and logged as "No mask provided!"), but it
/// cannot be evaluated on the CPU (see `requireMasks`).
template <typename Leaf>
class MaskLeaf : public ExprBaseTpl<MaskLeaf<Leaf>>, public internal::MaskLeafBase, public internal::MaskLeafGl {
 public:
  using Stash = internal::StashTpl<Leaf, StashVariable<double>>;
  using ValueType = double;

  /// Throws std::invalid_argument when the leaf has no channels or more than
  /// a stash record holds.
  MaskLeaf(Leaf const& leaf, std::shared_ptr<Mask> mask)
      : m_numChannels(leaf.imgDesc().channels()),
        m_leafDescriptor(leaf.imgDesc()),
        m_mask(std::move(mask)),
        m_stash(leaf, StashVariable<double>(m_numChannels)) {
    if (!m_mask) VALDORAN_LOG(Log::Error, "", "No mask provided!");
  }
  MaskLeaf(MaskLeaf const&) = default;
  MaskLeaf& operator=(MaskLeaf const&) = delete;

  /// The leaf's current descriptor with one channel.
  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = m_stash.expensiveExpression().imgDesc();
    descriptor.setChannels(1);
    return descriptor;
  }
  int numImgs() const override { return operand().exprInterface()->numImgs(); }
  /// CPU only for a mask without a GPU form; otherwise the image leaf's.
  DeviceStrategy deviceStrategy() const override {
    if (m_mask && !m_mask->glMask()) return DeviceStrategy::CpuOnly;
    return m_stash.expensiveExpression().deviceStrategy();
  }

  std::shared_ptr<Mask> const& mask() const override { return m_mask; }
  Leaf& operand() override { return m_stash.expensiveExpression(); }
  Leaf const& operand() const override { return m_stash.expensiveExpression(); }

  std::vector<internal::GlExprInterface*> children() override { return {&m_stash}; }
  std::vector<internal::GlExprInterface const*> children() const override { return {&m_stash}; }

  int numChannels() const { return m_numChannels; }
  ImageDescriptor const& leafDescriptor() const { return m_leafDescriptor; }
  Stash const& stash() const { return m_stash; }

  /// The first four channel values of a pixel as the mask receives them:
  /// narrowed to float, slots past the pixel's channels zero. Never more than
  /// four values are written, whatever the channel count.
  static void gatherMaskChannels(double const* values, int numChannels, float (&out)[4]) {
    int const gathered = std::clamp(numChannels, 0, 4);
    for (int k = 0; k < 4; ++k) out[k] = k < gathered ? static_cast<float>(values[k]) : 0.0f;
  }

 private:
  int m_numChannels;
  ImageDescriptor m_leafDescriptor;
  std::shared_ptr<Mask> m_mask;
  Stash m_stash;
};

/// A mask leaf over a copy of `leaf` sharing `mask`.
template <typename Leaf>
MaskLeaf<Leaf> makeMaskLeaf(Leaf const& leaf, std::shared_ptr<Mask> mask) {
  return MaskLeaf<Leaf>(leaf, mask);
}

}  // namespace Valdoran::ImageMath
