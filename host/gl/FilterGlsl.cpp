/*
 * Builds GLSL text for image filters: a sampler declaration with a typed fetch, and a fragment
 * output with a `storeValue` function that converts a float result to the target's pixel type.
 */
#include "FilterGlsl.h"

#include "GlImage.h"

namespace Valdoran::GL {
namespace {

/// Integer targets: the output type and the limits of the stored values.
struct IntegerTarget {
  char const* vectorType;
  char const* low;
  char const* high;
};

std::string integerStore(IntegerTarget const& t) {
  // `low` is reused by the clamp and by the NaN replacement.
  std::string const low = std::string("vec4(") + t.low + ")";
  // Rounds half away from zero (2.5 to 3, -2.5 to -3, 1.4 to 1), clamps to the target's range,
  // then replaces NaN lanes with the low limit. For UChar, 300.7 becomes 255 and NaN becomes 0.
  return std::string("layout(location = 0) out ") + t.vectorType + " o_value;\n" +
         "void storeValue(vec4 v) {\n"
         "  vec4 r = trunc(v + sign(v) * 0.5);\n"
         "  r = clamp(r, " + low + ", vec4(" + t.high + "));\n"
         "  r = mix(r, " + low + ", isnan(v));\n"
         "  o_value = " + t.vectorType + "(r);\n"
         "}\n";
}

bool isSigned(PixelType type) { return type == PixelType::Char || type == PixelType::Short || type == PixelType::Int; }
bool isUnsigned(PixelType type) {
  return type == PixelType::UChar || type == PixelType::UShort || type == PixelType::UInt;
}

}  // namespace

std::string samplerTypeGlsl(GlImage const& image) {
  PixelType const type = image.descriptor().pixelType();
  // Float and any other non-integer pixel types get the unprefixed sampler.
  std::string const prefix = isSigned(type) ? "i" : (isUnsigned(type) ? "u" : "");
  return prefix + (image.isLayered() ? "sampler2DArray" : "sampler2D");
}

std::string storeFromFloatGlsl(PixelType target) {
  switch (target) {
    case PixelType::Char: return integerStore({"ivec4", "-128.0", "127.0"});
    case PixelType::UChar: return integerStore({"uvec4", "0.0", "255.0"});
    case PixelType::Short: return integerStore({"ivec4", "-32768.0", "32767.0"});
    case PixelType::UShort: return integerStore({"uvec4", "0.0", "65535.0"});
    // The floats nearest to 2^31 - 1 and 2^32 - 1 from below.
    case PixelType::Int: return integerStore({"ivec4", "-2147483648.0", "2147483520.0"});
    case PixelType::UInt: return integerStore({"uvec4", "0.0", "4294967040.0"});
    // Float and every other type are written unchanged.
    default:
      return "layout(location = 0) out vec4 o_value;\n"
             "void storeValue(vec4 v) { o_value = v; }\n";
  }
}

std::string fetchInputGlsl(GlImage const& image) {
  // A sampler2DArray takes the slice as its third coordinate; a plain sampler2D drops it.
  std::string const coordinate = image.isLayered() ? "p" : "p.xy";
  // vec4() converts integer texels to float, so every kind of input reaches the filter as float.
  return "uniform " + samplerTypeGlsl(image) + " u_input;\n" +
         "vec4 fetchInput(ivec3 p) { return vec4(texelFetch(u_input, " + coordinate + ", 0)); }\n";
}

}  // namespace Valdoran::GL
