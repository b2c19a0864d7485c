/*
 * Supplies the GLSL of an intensity-mask test, with its N_ prefix renamed to the include's name,
 * and sets its two uniforms.
 */
#include "IntensityMaskInclude.h"

#include "Program.h"

#include <cmath>
#include <regex>

namespace Valdoran::GL {

IntensityMaskInclude::IntensityMaskInclude(float invalidValue, std::string name)
    : AbstractInclude(std::move(name)), m_invalidValue(invalidValue) {}

std::string IntensityMaskInclude::glslText() const {
  static char const* const kText = R"glsl(
uniform float N_invalidValue;
uniform bool N_invalidIsNan;
bool N_isInside(vec3 texCoord, vec4 value) {
  return N_invalidIsNan ? !isnan(value.x) : value.x != N_invalidValue;
}
)glsl";
  return std::regex_replace(kText, std::regex(R"(\bN_)"), name() + "_");
}

void IntensityMaskInclude::setArguments(Program& program, std::string const& name) const {
  // NaN never equals itself, so a NaN invalid value is sent as a flag for isnan, and the value
  // uniform gets 0.
  bool const isNan = std::isnan(m_invalidValue);
  program.setArgument(name + "_invalidValue", isNan ? 0.0f : m_invalidValue);
  program.setArgument(name + "_invalidIsNan", isNan);
}

}  // namespace Valdoran::GL
