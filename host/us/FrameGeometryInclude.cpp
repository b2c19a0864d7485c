/*
 * Builds the GLSL text and the uniform values that let a shader map between image, frame and
 * normalised frame coordinates for a copied frame geometry. The constructor accepts only the four
 * kinds that have a shader form. glslText joins the kind's snippets: the fan kinds get the shared
 * fan helpers in front, and every kind gets the image wrappers at the end. It then renames each
 * "N_" prefix to the include's name. setArguments fills the matching uniforms, so the uniforms
 * only reach the text's declarations when it is given that same name.
 */
#include "FrameGeometryInclude.h"

#include "FrameGeometryConvex.h"
#include "FrameGeometryConvexSteered.h"
#include "FrameGeometryLinear.h"
#include "FrameGeometrySector.h"
#include "host/gl/Program.h"

#include <cmath>
#include <regex>
#include <stdexcept>

namespace Valdoran::US {
namespace {

// The geometries store angles in degrees, but the GLSL formulas pass them to tan, sin and cos in
// radians; for example, 30 degrees becomes about 0.5236.
double radians(double degrees) { return degrees * M_PI / 180.0; }

// Each kind's mapping, written with the prefix "N_" for the include's name.
char const* const kLinear = R"glsl(
uniform float N_width;
uniform float N_depth;
uniform float N_steering;
vec2 N_toFrame(vec2 n) {
  return vec2((n.x - 0.5) * N_width + n.y * N_depth * tan(N_steering), n.y * N_depth);
}
vec2 N_toNormalised(vec2 p) {
  return vec2((p.x - p.y * tan(N_steering)) / N_width + 0.5, p.y / N_depth);
}
)glsl";

// Placed before each fan kind's mapping, whose functions call these helpers. The direction (sin,
// cos) puts angle 0 along +y. Example: with an opening angle of 0.5 rad, u = 0.75 gives theta
// 0.25, and N_lateralOf(0.25) returns 0.75.
char const* const kFan = R"glsl(
uniform float N_shortRadius;
uniform float N_openingAngle;
vec2 N_apex() { return vec2(0.0, -N_shortRadius); }
float N_lineAngle(float u) { return (2.0 * u - 1.0) * N_openingAngle; }
float N_lateralOf(float theta) { return 0.5 * (theta / N_openingAngle + 1.0); }
vec2 N_direction(float theta) { return vec2(sin(theta), cos(theta)); }
)glsl";

// The radius grows from the short radius by v times the depth along the line's angle. GLSL's
// two-argument atan(x, y) measures that angle from +y, matching N_direction.
char const* const kConvex = R"glsl(
uniform float N_depth;
vec2 N_toFrame(vec2 n) {
  return N_apex() + (N_shortRadius + n.y * N_depth) * N_direction(N_lineAngle(n.x));
}
vec2 N_toNormalised(vec2 p) {
  vec2 q = p - N_apex();
  return vec2(N_lateralOf(atan(q.x, q.y)), (length(q) - N_shortRadius) / N_depth);
}
)glsl";

// Each line starts on the short-radius arc at theta and runs along theta + steering. The inverse
// uses the triangle apex, start point, p: by the sine rule, the angle at p between q and the line
// is asin(r sin(steering) / |q|). Along is q projected on the line minus the start point's share,
// r cos(steering).
char const* const kConvexSteered = R"glsl(
uniform float N_depth;
uniform float N_steering;
vec2 N_toFrame(vec2 n) {
  float theta = N_lineAngle(n.x);
  return N_apex() + N_shortRadius * N_direction(theta) + n.y * N_depth * N_direction(theta + N_steering);
}
vec2 N_toNormalised(vec2 p) {
  vec2 q = p - N_apex();
  float theta = atan(q.x, q.y) - N_steering + asin(N_shortRadius * sin(N_steering) / length(q));
  float along = dot(q, N_direction(theta + N_steering)) - N_shortRadius * cos(N_steering);
  return vec2(N_lateralOf(theta), along / N_depth);
}
)glsl";

char const* const kSector = R"glsl(
uniform float N_longRadius;
uniform float N_bottomCurvature;
float N_endRadius(float theta) {
  return N_bottomCurvature * N_longRadius + (1.0 - N_bottomCurvature) * N_longRadius / cos(theta);
}
vec2 N_toFrame(vec2 n) {
  float theta = N_lineAngle(n.x);
  return N_apex() + (N_shortRadius + n.y * (N_endRadius(theta) - N_shortRadius)) * N_direction(theta);
}
vec2 N_toNormalised(vec2 p) {
  vec2 q = p - N_apex();
  float theta = atan(q.x, q.y);
  return vec2(N_lateralOf(theta), (length(q) - N_shortRadius) / (N_endRadius(theta) - N_shortRadius));
}
)glsl";

// Appended after the kind's text because it calls N_toFrame and N_toNormalised; image coordinates
// are frame coordinates shifted by N_offset.
char const* const kImage = R"glsl(
uniform vec2 N_offset;
vec2 N_imageToNormalised(vec2 image) { return N_toNormalised(image - N_offset); }
vec2 N_normalisedToImage(vec2 n) { return N_toFrame(n) + N_offset; }
)glsl";

}  // namespace

// The clone keeps later changes to the caller's geometry out of the include. Refusing other kinds
// here lets glslText treat every remaining kind as a sector in its final branch.
FrameGeometryInclude::FrameGeometryInclude(FrameGeometry const& geometry, std::string name)
    : GL::AbstractInclude(std::move(name)), m_geometry(geometry.clone()) {
  std::string const kind = m_geometry->type();
  if (kind != "linear" && kind != "convex" && kind != "convexSteered" && kind != "sector")
    throw std::invalid_argument("No OpenGL transform for frame geometries of kind " + kind);
}

std::string FrameGeometryInclude::glslText() const {
  std::string const kind = m_geometry->type();
  std::string text;
  if (kind == "linear")
    text = kLinear;
  else if (kind == "convex")
    text = std::string(kFan) + kConvex;
  else if (kind == "convexSteered")
    text = std::string(kFan) + kConvexSteered;
  else
    text = std::string(kFan) + kSector;
  text += kImage;
  // The word boundary requires N_ to start an identifier; with the default name, N_width becomes
  // transform_width.
  return std::regex_replace(text, std::regex(R"(\bN_)"), name() + "_");
}

// The offset is set for every kind. The linear kind returns early, and the fan kinds set the
// shared fan uniforms before their own.
void FrameGeometryInclude::setArguments(GL::Program& program, std::string const& name) const {
  auto set = [&](char const* uniform, double value) { program.setArgument(name + "_" + uniform, value); };
  program.setArgument(name + "_offset", m_geometry->offset());
  if (auto const* linear = dynamic_cast<FrameGeometryLinear const*>(m_geometry.get())) {
    set("width", linear->width());
    set("depth", linear->depth());
    set("steering", radians(linear->steeringAngle()));
    return;
  }
  auto const* fan = dynamic_cast<FrameGeometryFan const*>(m_geometry.get());
  // A geometry that is neither linear nor a fan gets only the offset.
  if (!fan) return;
  set("shortRadius", fan->shortRadius());
  set("openingAngle", radians(fan->openingAngle()));
  if (auto const* convex = dynamic_cast<FrameGeometryConvex const*>(fan)) {
    set("depth", convex->depth());
  } else if (auto const* steered = dynamic_cast<FrameGeometryConvexSteered const*>(fan)) {
    set("depth", steered->depth());
    set("steering", radians(steered->steeringAngle()));
  } else if (auto const* sector = dynamic_cast<FrameGeometrySector const*>(fan)) {
    set("longRadius", sector->longRadius());
    set("bottomCurvature", sector->bottomCurvature());
  }
}

// Uses the default name "transform" and throws, through the constructor, for a kind without a
// shader form.
std::unique_ptr<GL::AbstractInclude> FrameGeometry::transformInclude() const {
  return std::make_unique<FrameGeometryInclude>(*this);
}

}  // namespace Valdoran::US
