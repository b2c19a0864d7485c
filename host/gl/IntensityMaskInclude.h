#pragma once

#include "AbstractInclude.h"

namespace Valdoran::GL {

/// The GLSL form of an intensity mask (see `Mask::glMask`): a pixel is
/// outside when its first channel holds the invalid value, NaN matching NaN.
/// Uniforms: N_invalidValue (float) and N_invalidIsNan (bool).
class IntensityMaskInclude : public AbstractInclude {
 public:
  explicit IntensityMaskInclude(float invalidValue, std::string name = "mask");

  std::string glslText() const override;
  void setArguments(Program& program, std::string const& name) const override;

 private:
  float m_invalidValue;
};

}  // namespace Valdoran::GL
