#pragma once

#include "imagemath/ExprInterface.h"

#include "host/imagemath/GlExprInterface.h"

#include <cstdint>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// Family base of the channel views: one source channel index per output
/// channel (entry k is the operand channel that output channel k shows).
class ChannelSwizzleViewBase : public ExprInterface {
 public:
  /// The operand's descriptor with one channel per index.
  ImageDescriptor imgDesc() const override {
    ImageDescriptor descriptor = operand().exprInterface()->imgDesc();
    descriptor.setChannels(static_cast<int>(m_channelIndices.size()));
    return descriptor;
  }

  virtual GlExprInterface& operand() = 0;
  virtual GlExprInterface const& operand() const = 0;

  std::vector<std::int64_t> const& channelIndices() const { return m_channelIndices; }

 protected:
  /// Throws std::length_error for a negative count.
  explicit ChannelSwizzleViewBase(std::vector<std::int64_t> channelIndices)
      : m_channelIndices(std::move(channelIndices)) {}
  ChannelSwizzleViewBase(ChannelSwizzleViewBase const&) = default;
  ChannelSwizzleViewBase& operator=(ChannelSwizzleViewBase const&) = delete;

 private:
  std::vector<std::int64_t> m_channelIndices;
};

}  // namespace Valdoran::ImageMath::internal
