#pragma once

#include "FrameGeometryInclude.h"

#include "host/gl/AbstractInclude.h"

#include <Eigen/Core>

namespace Valdoran::US {

/// The GLSL form of a fan mask (see `Mask::glMask`): a pixel of the
/// scan-converted image is inside when its position maps into the frame
/// (normalised frame coordinates within 0 .. 1). Carries the geometry's
/// transform under the name N_frame and the uniform N_textureToImage (mat4),
/// the image descriptor's texture-to-image matrix.
class FanMaskInclude : public GL::AbstractInclude {
 public:
  /// Throws std::invalid_argument for a geometry kind without OpenGL form.
  FanMaskInclude(FrameGeometry const& geometry, Eigen::Matrix4d const& textureToImage, std::string name = "mask");

  std::string glslText() const override;
  void setArguments(GL::Program& program, std::string const& name) const override;

 private:
  std::unique_ptr<FrameGeometry> m_geometry;
  Eigen::Matrix4d m_textureToImage;
};

}  // namespace Valdoran::US
