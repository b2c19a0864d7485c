/*
 * Implements a mask that rejects pixels whose first channel equals one invalid value, with a
 * matching OpenGL include built from the same value.
 */
#include "IntensityMask.h"

#include "host/gl/IntensityMaskInclude.h"

#include <cmath>

namespace Valdoran {

IntensityMask::IntensityMask(PixelType type, float invalidValue)
    : m_type(type), m_value(invalidValue), m_glMask(std::make_unique<GL::IntensityMaskInclude>(invalidValue)) {}

IntensityMask::~IntensityMask() = default;

GL::AbstractInclude const* IntensityMask::glMask() const { return m_glMask.get(); }

std::uint8_t IntensityMask::maskValue(int, int, int, float const* values) const {
  float v = values[0];
  // NaN never equals itself, so a NaN invalid value is matched with isnan.
  bool invalid = std::isnan(m_value) ? std::isnan(v) : v == m_value;
  return invalid ? 0 : 255;
}

}  // namespace Valdoran
