#pragma once

#include <cstdint>

namespace Valdoran {

namespace GL {
class AbstractInclude;
}

/// Says which pixels of an image are valid. Queried from many threads at once.
class Mask {
 public:
  virtual ~Mask() = default;

  /// 0 outside the mask, above 0 inside, for the pixel (x, y, z) whose first
  /// four channel values are `values`.
  virtual std::uint8_t maskValue(int x, int y, int z, float const* values) const = 0;

  /// The mask's GLSL form, or null when it has none (then it works on the CPU
  /// only). The mask keeps it. Included under the name N, its text defines
  ///
  ///   bool N_isInside(vec3 texCoord, vec4 value)
  ///
  /// for the pixel of the masked image at the normalised texture coordinate
  /// texCoord.xy (0 .. 1 over the pixel edges; texCoord.z the slice index)
  /// whose channel values are `value`; true where `maskValue` is above 0.
  virtual GL::AbstractInclude const* glMask() const { return nullptr; }
};

}  // namespace Valdoran
