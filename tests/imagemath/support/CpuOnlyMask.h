#pragma once

#include "host/image/Mask.h"

#include <cstdint>

namespace Valdoran::ImageMath::Test {

/// A mask without a GPU form: inside where the first channel is positive.
class CpuOnlyMask : public Mask {
 public:
  std::uint8_t maskValue(int, int, int, float const* values) const override { return values[0] > 0.0f ? 255 : 0; }
};

}  // namespace Valdoran::ImageMath::Test
