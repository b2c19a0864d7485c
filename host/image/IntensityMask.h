#pragma once

#include "Mask.h"
#include "PixelType.h"

#include <memory>

namespace Valdoran {

/// Marks pixels whose first channel holds one particular "invalid" value
/// (NaN matches NaN) as outside, on the CPU and in OpenGL.
class IntensityMask : public Mask {
 public:
  IntensityMask(PixelType type, float invalidValue);
  ~IntensityMask() override;

  PixelType pixelType() const { return m_type; }
  float invalidValue() const { return m_value; }

  std::uint8_t maskValue(int x, int y, int z, float const* values) const override;
  GL::AbstractInclude const* glMask() const override;

 private:
  PixelType m_type;
  float m_value;
  std::unique_ptr<GL::AbstractInclude> m_glMask;
};

}  // namespace Valdoran
