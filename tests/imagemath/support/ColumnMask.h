#pragma once

#include "host/image/Mask.h"

#include <atomic>
#include <cstdint>

namespace Valdoran::ImageMath::Test {

/// A CPU-only mask that keeps the even columns and records the channel
/// values it was last asked about.
class ColumnMask : public Mask {
 public:
  std::uint8_t maskValue(int x, int, int, float const* values) const override {
    for (int k = 0; k < 4; ++k) m_last[k] = values[k];
    ++m_queries;
    return x % 2 == 0 ? 255 : 0;
  }
  float lastValue(int k) const { return m_last[k]; }
  int queries() const { return m_queries; }

 private:
  mutable float m_last[4] = {};
  mutable std::atomic<int> m_queries{0};
};

}  // namespace Valdoran::ImageMath::Test
