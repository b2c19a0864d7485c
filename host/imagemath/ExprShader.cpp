#include "ExprShader.h"

#include "ShaderNaming.h"

#include <stdexcept>

namespace Valdoran::ImageMath::internal {
namespace {

/// Texel reads for one sampler kind: `prefix` "" / "i" / "u", `dimension`
/// "2D" or "2DArray".
std::string readFunctions(std::string const& prefix, bool layered) {
  std::string const sampler = prefix + (layered ? "sampler2DArray" : "sampler2D");
  std::string const size = layered ? "textureSize(s, 0)" : "ivec3(textureSize(s, 0), 1)";
  std::string const texel = layered ? "p" : "p.xy";
  return "vec4 valdoranReadLinear(" + sampler + " s, float scale, float shift) {\n"
         "  ivec3 p = valdoranLinearTexel(" + size + ");\n"
         "  return vec4(texelFetch(s, " + texel + ", 0)) / scale - shift;\n"
         "}\n"
         "vec4 valdoranReadCoordinate(" + sampler + " s, ivec3 offset, ivec3 inverseOrder, bool border,"
         " vec4 borderColor, float scale, float shift) {\n"
         "  ivec3 size = " + size + ";\n"
         "  ivec3 q = valdoranPixel + offset;\n"
         "  ivec3 p = ivec3(q[inverseOrder.x], q[inverseOrder.y], q[inverseOrder.z]);\n"
         "  if (border && (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, size)))) return borderColor;\n"
         "  p = clamp(p, ivec3(0), size - 1);\n"
         "  return vec4(texelFetch(s, " + texel + ", 0)) / scale - shift;\n"
         "}\n";
}

std::string makeHelpers() {
  std::string h =
      "vec4 valdoranVec4(float v) { return vec4(v); }\n"
      "vec4 valdoranVec4(int v) { return vec4(float(v)); }\n"
      "vec4 valdoranVec4(uint v) { return vec4(float(v)); }\n"
      "vec4 valdoranVec4(bool v) { return vec4(v ? 1.0 : 0.0); }\n"
      "vec4 valdoranVec4(vec2 v) { return vec4(v, 0.0, 0.0); }\n"
      "vec4 valdoranVec4(vec3 v) { return vec4(v, 0.0); }\n"
      "vec4 valdoranVec4(vec4 v) { return v; }\n"
      "vec4 valdoranVec4(ivec4 v) { return vec4(v); }\n"
      "vec4 valdoranVec4(uvec4 v) { return vec4(v); }\n"
      "vec4 valdoranVec4(bvec4 v) { return vec4(v); }\n"
      // b where a < b (resp. b < a), else a: a NaN on the left stays. The
      // NaN test is explicit: shader compilers may turn the selection into
      // max and min instructions, which drop a NaN.
      "vec4 valdoranMax(vec4 a, vec4 b) { return mix(mix(a, b, lessThan(a, b)), a, isnan(a)); }\n"
      "vec4 valdoranMin(vec4 a, vec4 b) { return mix(mix(a, b, lessThan(b, a)), a, isnan(a)); }\n"
      // The engine's absolute value, as on the CPU: -v below zero, else v,
      // so that -0 and NaN keep their sign (GLSL's abs clears it). Precise,
      // so that no compiler turns the selection back into abs.
      "float valdoranAbs(float v) { precise float r = v < 0.0 ? -v : v; return r; }\n"
      "vec2 valdoranAbs(vec2 v) { precise vec2 r = mix(v, -v, lessThan(v, vec2(0.0))); return r; }\n"
      "vec3 valdoranAbs(vec3 v) { precise vec3 r = mix(v, -v, lessThan(v, vec3(0.0))); return r; }\n"
      "vec4 valdoranAbs(vec4 v) { precise vec4 r = mix(v, -v, lessThan(v, vec4(0.0))); return r; }\n"
      "int valdoranAbs(int v) { return abs(v); }\n"
      "ivec2 valdoranAbs(ivec2 v) { return abs(v); }\n"
      "ivec3 valdoranAbs(ivec3 v) { return abs(v); }\n"
      "ivec4 valdoranAbs(ivec4 v) { return abs(v); }\n"
      // The texel at the current pixel's linear index in a texture of `size`.
      "ivec3 valdoranLinearTexel(ivec3 size) {\n"
      "  int w = max(size.x, 1);\n"
      "  int h = max(size.y, 1);\n"
      "  return ivec3(valdoranPixelIndex % w, (valdoranPixelIndex / w) % h, valdoranPixelIndex / (w * h));\n"
      "}\n";
  for (char const* prefix : {"", "i", "u"})
    for (bool layered : {false, true}) h += readFunctions(prefix, layered);
  // The noise generator; the same arithmetic as on the CPU, in float.
  h +=
      "uint valdoranHash(uint seed, uint n) {\n"
      "  uint t = seed + 2891336453u + n * 747796405u;\n"
      "  uint m = ((t >> ((t >> 28u) + 4u)) ^ t) * 277803737u;\n"
      "  return m ^ (m >> 22u);\n"
      "}\n"
      "float valdoranUnit(uint seed, uint n) { return float(valdoranHash(seed, n)) * 2.3283064e-10; }\n"
      "float valdoranStandardNormal(uint seed, uint n) {\n"
      "  uint p = n & ~1u;\n"
      "  float r = sqrt(log(valdoranUnit(seed, p) + 1e-12) * -2.0);\n"
      "  float angle = valdoranUnit(seed, p + 1u) * 6.2831855;\n"
      "  return ((n & 1u) != 0u ? sin(angle) : cos(angle)) * r;\n"
      "}\n"
      "float valdoranNoiseValue(int type, uint seed, uint n, float a, float b) {\n"
      "  if (type == 1) return valdoranUnit(seed, n) * (b - a) + a;\n"
      "  if (type == 0) return valdoranStandardNormal(seed, n) * b + a;\n"
      "  if (type == 2) {\n"
      "    if (a < 0.0) return a;\n"
      "    float v = a + valdoranStandardNormal(seed, n) * (sqrt(a) * b);\n"
      "    return v < 0.0 ? 0.0 : v;\n"
      "  }\n"
      "  return 0.0;\n"
      "}\n"
      "vec4 valdoranNoise(int type, uint seed, ivec3 weights, float a, float b) {\n"
      "  uvec3 p = uvec3(valdoranPixel);\n"
      "  uvec3 w = uvec3(weights);\n"
      "  uint n = p.x * w.x + p.y * w.y + p.z * w.z;\n"
      "  return vec4(valdoranNoiseValue(type, seed, n, a, b), valdoranNoiseValue(type, seed, n + 1u, a, b),\n"
      "              valdoranNoiseValue(type, seed, n + 2u, a, b), valdoranNoiseValue(type, seed, n + 3u, a, b));\n"
      "}\n";
  return h;
}

struct ImageFormat {
  char const* format = nullptr;  // layout qualifier; null when the destination cannot be written
  char const* prefix = "";       // "", "i" or "u"
};

ImageFormat imageFormat(ImageDescriptor const& d) {
  int const c = d.channels();
  if (c != 1 && c != 2 && c != 4) return {};
  int const i = c == 4 ? 2 : c - 1;
  auto pick = [&](char const* r, char const* rg, char const* rgba, char const* prefix) {
    char const* formats[] = {r, rg, rgba};
    return ImageFormat{formats[i], prefix};
  };
  switch (d.pixelType()) {
    case PixelType::Float: return pick("r32f", "rg32f", "rgba32f", "");
    case PixelType::HalfFloat: return pick("r16f", "rg16f", "rgba16f", "");
    case PixelType::Char: return pick("r8i", "rg8i", "rgba8i", "i");
    case PixelType::UChar: return pick("r8ui", "rg8ui", "rgba8ui", "u");
    case PixelType::Short: return pick("r16i", "rg16i", "rgba16i", "i");
    case PixelType::UShort: return pick("r16ui", "rg16ui", "rgba16ui", "u");
    case PixelType::Int: return pick("r32i", "rg32i", "rgba32i", "i");
    case PixelType::UInt: return pick("r32ui", "rg32ui", "rgba32ui", "u");
    default: return {};
  }
}

/// Statements that store `valdoranValue` at the current pixel.
std::string storeStatements(ImageDescriptor const& d, ImageFormat const& format, bool raw) {
  std::string const coordinate = d.slices() > 1 ? "valdoranPixel" : "valdoranPixel.xy";
  std::string s;
  if (!raw) s += "  valdoranValue = (valdoranValue + valdoranDestinationShift) * valdoranDestinationScale;\n";
  if (format.prefix[0] == '\0') return s + "  imageStore(valdoranDestination, " + coordinate + ", valdoranValue);\n";
  // Integers: rounded halfway away from zero, then ...
  s +=
      "  vec4 valdoranMagnitude = abs(valdoranValue);\n"
      "  vec4 valdoranRounded = sign(valdoranValue) * (floor(valdoranMagnitude) +\n"
      "      vec4(greaterThanEqual(valdoranMagnitude - floor(valdoranMagnitude), vec4(0.5))));\n";
  if (d.pixelType() == PixelType::UInt) {
    // ... for unsigned 32-bit elements take the 64-bit integer (NaN and
    // magnitudes of 2^63 or more give -2^63, whose low bits are 0) and keep
    // its low 32 bits, as the CPU does: 2^31 and more are stored as they are,
    // negative values wrap. The low bits of the magnitude are exact in float
    // (the value is a multiple of its last place, which grows with it).
    return s +
           "  vec4 valdoranWhole = abs(valdoranRounded);\n"
           "  vec4 valdoranLow = valdoranWhole - floor(valdoranWhole / 4294967296.0) * 4294967296.0;\n"
           "  uvec4 valdoranBits = uvec4(valdoranLow);\n"
           "  valdoranBits = mix(valdoranBits, uvec4(0u) - valdoranBits, lessThan(valdoranRounded, vec4(0.0)));\n"
           "  bvec4 valdoranInvalid = bvec4(isnan(valdoranRounded).x || valdoranWhole.x >= 9223372036854775808.0,\n"
           "                                isnan(valdoranRounded).y || valdoranWhole.y >= 9223372036854775808.0,\n"
           "                                isnan(valdoranRounded).z || valdoranWhole.z >= 9223372036854775808.0,\n"
           "                                isnan(valdoranRounded).w || valdoranWhole.w >= 9223372036854775808.0);\n"
           "  imageStore(valdoranDestination, " + coordinate + ", mix(valdoranBits, uvec4(0u), valdoranInvalid));\n";
  }
  // ... for every other integer element take the 32-bit integer (NaN and
  // magnitudes of 2^31 or more give -2^31) and keep its low bits.
  s +=
      "  bvec4 valdoranInvalid = bvec4(isnan(valdoranRounded).x || abs(valdoranRounded.x) >= 2147483648.0,\n"
      "                                isnan(valdoranRounded).y || abs(valdoranRounded.y) >= 2147483648.0,\n"
      "                                isnan(valdoranRounded).z || abs(valdoranRounded.z) >= 2147483648.0,\n"
      "                                isnan(valdoranRounded).w || abs(valdoranRounded.w) >= 2147483648.0);\n"
      "  ivec4 valdoranInteger = mix(ivec4(valdoranRounded), ivec4(int(0x80000000u)), valdoranInvalid);\n";
  int bits = 32;
  switch (d.pixelType()) {
    case PixelType::Char:
    case PixelType::UChar: bits = 8; break;
    case PixelType::Short:
    case PixelType::UShort: bits = 16; break;
    default: break;
  }
  std::string value;
  if (format.prefix[0] == 'u') {
    value = "uvec4(valdoranInteger) & uvec4(" + std::to_string((1u << bits) - 1) + "u)";
  } else {
    value = bits == 32 ? "valdoranInteger"
                       : "(valdoranInteger << " + std::to_string(32 - bits) + ") >> " + std::to_string(32 - bits);
  }
  return s + "  imageStore(valdoranDestination, " + coordinate + ", " + value + ");\n";
}

}  // namespace

bool ExprShader::supportsDestination(ImageDescriptor const& destination) {
  return imageFormat(destination).format != nullptr;
}

std::string const& ExprShader::helpers() {
  static std::string const text = makeHelpers();
  return text;
}

std::string ExprShader::source(GlExprInterface const& root, ImageDescriptor const& destination, bool raw) {
  ImageFormat const format = imageFormat(destination);
  if (!format.format)
    throw std::invalid_argument("An expression shader cannot write an image of " + destination.toString());

  tagAndAssignNamesHelper(root, "");
  std::vector<int> const indices;
  std::string uniforms;
  root.getUniformDefinitionList(uniforms, indices, "");
  std::string variables;
  root.getVariableDefinitionList(variables, indices, "");
  std::string const value = root.evalString(false);

  std::string const imageType = std::string(format.prefix) + (destination.slices() > 1 ? "image2DArray" : "image2D");
  std::string s = "layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;\n";
  s += "layout(" + std::string(format.format) + ") uniform writeonly " + imageType + " valdoranDestination;\n";
  s += "uniform ivec3 valdoranSize;\n";
  if (!raw) s += "uniform float valdoranDestinationShift;\nuniform float valdoranDestinationScale;\n";
  s += "ivec3 valdoranPixel;\nint valdoranPixelIndex;\n";
  s += helpers();
  s += uniforms;
  s += "void main() {\n";
  s += "  valdoranPixel = ivec3(gl_GlobalInvocationID);\n";
  s += "  if (any(greaterThanEqual(valdoranPixel, valdoranSize))) return;\n";
  s += "  valdoranPixelIndex = (valdoranPixel.z * valdoranSize.y + valdoranPixel.y) * valdoranSize.x + valdoranPixel.x;\n";
  // The expression text names GLSL's abs; within it, abs is the engine's.
  s += "#define abs valdoranAbs\n";
  for (std::size_t start = 0; start < variables.size();) {
    std::size_t end = variables.find('\n', start);
    if (end == std::string::npos) end = variables.size();
    s += "  " + variables.substr(start, end - start) + "\n";
    start = end + 1;
  }
  s += "  vec4 valdoranValue = valdoranVec4(" + value + ");\n";
  s += "#undef abs\n";
  s += storeStatements(destination, format, raw);
  s += "}\n";
  return s;
}

}  // namespace Valdoran::ImageMath::internal
