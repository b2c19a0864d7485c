/*
 * Turns an image leaf into GLSL. Naming gives the leaf a name and sets m_glFlag, which decides
 * whether it declares and binds a sampler. The uniform list declares that sampler, and scale and
 * shift unless raw; evalString emits the read call, and setArguments binds the texture and numbers
 * under the same names. Naming must run before the other three, which all read m_name and
 * m_glFlag; evalString(true) runs it itself.
 */
#include "ArrayGlBase.h"

#include "GlslLiteral.h"
#include "ShaderNaming.h"

#include "host/gl/GlSharedImage.h"
#include "host/gl/Program.h"

#include <typeindex>

namespace Valdoran::ImageMath::internal {
namespace {

// E.g. (1, 0, 2) gives "ivec3(1, 0, 2)".
std::string ivec3Text(Eigen::Vector3i const& v) {
  return "ivec3(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ")";
}

/// The GLSL sampler type that reads a texture of `descriptor` (see `GlImage`).
std::string samplerType(ImageDescriptor const& descriptor) {
  std::string type;
  switch (descriptor.pixelType()) {
    case PixelType::Char:
    case PixelType::Short:
    case PixelType::Int: type = "isampler"; break;
    case PixelType::UChar:
    case PixelType::UShort:
    case PixelType::UInt: type = "usampler"; break;
    default: type = "sampler"; break;
  }
  // E.g. UShort with 3 slices gives "usampler2DArray"; float with 1 slice gives "sampler2D".
  return type + (descriptor.slices() > 1 ? "2DArray" : "2D");
}

std::string vec4Text(Eigen::Vector4f const& v) {
  return "vec4(" + glslFloat(v[0]) + ", " + glslFloat(v[1]) + ", " + glslFloat(v[2]) + ", " + glslFloat(v[3]) + ")";
}

}  // namespace

std::string ArrayGlBase::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  ArrayReadSettings const settings = readSettings();
  // Raw leaves pass the literals 1.0 and 0.0, so no scale or shift uniforms are needed for them.
  std::string const scaleShift = settings.raw ? "1.0, 0.0" : m_name + "Scale, " + m_name + "Shift";
  if (!settings.coordinateRead) return "valdoranReadLinear(" + m_name + ", " + scaleShift + ")";
  // Only ClampToBorder passes true; other wrap modes pass false, with the border colour still
  // included.
  bool const border = settings.wrap == Wrap::ClampToBorder;
  return "valdoranReadCoordinate(" + m_name + ", " + ivec3Text(settings.mapping.offset) + ", " +
         ivec3Text(settings.mapping.inverseAxisOrder) + ", " + (border ? "true" : "false") + ", " +
         vec4Text(settings.borderColor) + ", " + scaleShift + ")";
}

void ArrayGlBase::tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const {
  std::type_index const counterType(typeid(ArrayGlBase));
  m_prefix = prefix;
  m_glFlag = assignName(names, counters, {static_cast<GlExprInterface const*>(this), counterType}, counterType, prefix,
                        "image", m_name);
}

void ArrayGlBase::getUniformDefinitionList(std::string& out, std::vector<int> const&, std::string const&) const {
  // A leaf without the flag declares nothing.
  if (!m_glFlag) return;
  ArrayReadSettings const settings = readSettings();
  out += "uniform " + samplerType(settings.imageDescriptor) + " " + m_name + ";\n";
  if (!settings.raw) out += "uniform float " + m_name + "Scale;\nuniform float " + m_name + "Shift;\n";
}

void ArrayGlBase::getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const {}

int ArrayGlBase::setArguments(GL::Program& program, std::vector<int> const&, std::string const& prefix) const {
  if (!m_glFlag) return 0;
  ArrayReadSettings const settings = readSettings();
  std::string const name = argumentName(m_name, m_prefix, prefix);
  int bound = 0;
  // The texture counts only when the leaf has a source image with a shared GL copy; scale and
  // shift count whenever the leaf is not raw, so a non-raw leaf without a texture returns 2.
  if (auto const* image = glSourceImage()) {
    if (auto texture = GL::sharedGlImage(*image)) {
      program.setArgument(name, *texture);
      ++bound;
    }
  }
  if (settings.raw) return bound;
  program.setArgument(name + "Scale", settings.imageDescriptor.scale());
  program.setArgument(name + "Shift", settings.imageDescriptor.shift());
  return bound + 2;
}

}  // namespace Valdoran::ImageMath::internal
