#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/nodes/BroadcastCacheEntry.h"
#include "imagemath/nodes/ChannelSwizzleViewBase.h"

#include "host/imagemath/ChannelSwizzleViewGl.h"

#include <omp.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// Repeats channel 0 of an image leaf into n channels. On the CPU it reads
/// its operand once per pixel through a cache with one entry per OpenMP
/// thread (`omp_get_max_threads()` when built; a copy keeps its source's
/// entries).
template <typename Operand>
class BroadcastChannelsTpl : public ExprBaseTpl<BroadcastChannelsTpl<Operand>>,
                             public ChannelSwizzleViewBase,
                             public ChannelSwizzleViewGl {
 public:
  using ValueType = typename Operand::ValueType;

  /// n channel indices, all 0. A negative n throws std::length_error.
  BroadcastChannelsTpl(Operand const& operand, int n)
      : ChannelSwizzleViewBase(std::vector<std::int64_t>(checkedCount(n), 0)),
        m_operand(operand),
        m_operandDescriptor(operand.image().descriptor()),
        m_cache(static_cast<std::size_t>(omp_get_max_threads())) {}
  BroadcastChannelsTpl(BroadcastChannelsTpl const&) = default;
  BroadcastChannelsTpl& operator=(BroadcastChannelsTpl const&) = delete;

  int numImgs() const override { return m_operand.numImgs(); }
  /// At most 4 channels allow the GPU; the operand's strategy bounds it.
  DeviceStrategy deviceStrategy() const override {
    DeviceStrategy const limit = channelIndices().size() <= 4 ? DeviceStrategy::GpuAllowed : DeviceStrategy::CpuOnly;
    return minStrategy(limit, m_operand.deviceStrategy());
  }

  Operand& operand() override { return m_operand; }
  Operand const& operand() const override { return m_operand; }

  /// The operand image's descriptor taken when the node was built.
  ImageDescriptor const& operandDescriptor() const { return m_operandDescriptor; }
  /// Per-thread cache, written by the CPU evaluation of a const tree.
  std::vector<BroadcastCacheEntry>& cache() const { return m_cache; }

 private:
  static std::size_t checkedCount(int n) {
    if (n < 0) throw std::length_error("A channel broadcast needs a channel count of at least 0");
    return static_cast<std::size_t>(n);
  }

  Operand m_operand;
  ImageDescriptor m_operandDescriptor;
  mutable std::vector<BroadcastCacheEntry> m_cache;
};

}  // namespace Valdoran::ImageMath::internal
