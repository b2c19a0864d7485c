#pragma once

#include "Mask.h"
#include "PixelType.h"

namespace Valdoran {

/// Marks pixels whose first channel holds one particular "invalid" value
/// (NaN matches NaN) as outside.
class IntensityMask : public Mask {
 public:
  IntensityMask(PixelType type, float invalidValue) : m_type(type), m_value(invalidValue) {}

  PixelType pixelType() const { return m_type; }
  float invalidValue() const { return m_value; }

  std::uint8_t maskValue(int x, int y, int z, float const* values) const override;

 private:
  PixelType m_type;
  float m_value;
};

}  // namespace Valdoran
