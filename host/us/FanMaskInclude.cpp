/*
 * Builds the GLSL of a fan mask from two parts. The first is the frame geometry's transform code
 * under the name plus "_frame"; the second is an inside test with its matrix uniform, its N_
 * placeholders renamed to the include's name. `setArguments` fills both parts' uniforms under the
 * name the program gives.
 */
#include "FanMaskInclude.h"

#include "host/gl/Program.h"

#include <regex>

namespace Valdoran::US {

FanMaskInclude::FanMaskInclude(FrameGeometry const& geometry, Eigen::Matrix4d const& textureToImage, std::string name)
    : GL::AbstractInclude(std::move(name)), m_geometry(geometry.clone()), m_textureToImage(textureToImage) {
  FrameGeometryInclude check(*m_geometry);  // refuses kinds without OpenGL form
}

std::string FanMaskInclude::glslText() const {
  static char const* const kText = R"glsl(
uniform mat4 N_textureToImage;
bool N_isInside(vec3 texCoord, vec4 value) {
  vec2 n = N_frame_imageToNormalised((N_textureToImage * vec4(texCoord.xy, 0.5, 1.0)).xy);
  return all(greaterThanEqual(n, vec2(0.0))) && all(lessThanEqual(n, vec2(1.0)));
}
)glsl";
  FrameGeometryInclude const frame(*m_geometry, name() + "_frame");
  // The word boundary keeps the rewrite to identifiers that start with N_. With the name "mask",
  // N_isInside becomes mask_isInside and N_frame_imageToNormalised becomes
  // mask_frame_imageToNormalised.
  return frame.glslText() + std::regex_replace(kText, std::regex(R"(\bN_)"), name() + "_");
}

void FanMaskInclude::setArguments(GL::Program& program, std::string const& name) const {
  FrameGeometryInclude const frame(*m_geometry, name + "_frame");
  frame.setArguments(program, name + "_frame");
  program.setArgument(name + "_textureToImage", m_textureToImage);
}

}  // namespace Valdoran::US
