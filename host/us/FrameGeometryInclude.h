#pragma once

#include "FrameGeometry.h"

#include "host/gl/AbstractInclude.h"

#include <memory>

namespace Valdoran::US {

/// The OpenGL form of a frame geometry's mapping: GLSL functions that repeat
/// the formulas of the geometry's kind (see its class) in single precision,
/// and the uniforms that carry the geometry's parameters.
///
/// For the include name N (normally "transform") the text defines
///
///   vec2 N_toFrame(vec2 normalised)      normalised frame -> frame coordinates
///   vec2 N_toNormalised(vec2 frame)      frame -> normalised frame coordinates
///   vec2 N_imageToNormalised(vec2 image) image coordinates (frame + offset) -> normalised
///   vec2 N_normalisedToImage(vec2 normalised)
///
/// with the uniforms N_offset (vec2) and, by kind, N_width, N_depth,
/// N_steering (radians), N_shortRadius, N_openingAngle (radians),
/// N_longRadius and N_bottomCurvature. Angles are converted to radians on the
/// host, in double precision.
class FrameGeometryInclude : public GL::AbstractInclude {
 public:
  /// An include of `geometry` (copied) under `name`. Throws
  /// std::invalid_argument for a kind without OpenGL form.
  explicit FrameGeometryInclude(FrameGeometry const& geometry, std::string name = "transform");

  std::string glslText() const override;
  void setArguments(GL::Program& program, std::string const& name) const override;

  FrameGeometry const& geometry() const { return *m_geometry; }

 private:
  std::unique_ptr<FrameGeometry> m_geometry;
};

}  // namespace Valdoran::US
