// Ultrafast scan conversion, forward direction: every pixel of the
// scan-converted (metric) image takes the prescan sample found at its
// position in the frame geometry.
//
// Bindings:
//   u_prescanInput          the prescan image (one layer per image with MULTIPLE_IMAGES)
//   u_textureToImageMatrix  output texture coordinates -> image coordinates (mm)
//   u_outputMaskValue       the value of output pixels without a valid sample
//   "transform"             the output geometry: transform_imageToNormalised
//   "mask"                  the prescan image's mask: mask_isInside
//
// Float data are interpolated bilinearly between the four nearest samples (a
// NaN among those with weight marks the result invalid); integer data take
// the nearest sample, so that invalid markers are never blended into values.

in vec2 v_texCoord;

#if defined(VALDORAN_TARGET_INT)
#define PIXEL ivec4
#elif defined(VALDORAN_TARGET_UINT)
#define PIXEL uvec4
#else
#define PIXEL vec4
#endif

#ifdef MULTIPLE_IMAGES
#if defined(VALDORAN_TARGET_INT)
uniform isampler2DArray u_prescanInput;
#elif defined(VALDORAN_TARGET_UINT)
uniform usampler2DArray u_prescanInput;
#else
uniform sampler2DArray u_prescanInput;
#endif
uniform int u_slice;
#else
#if defined(VALDORAN_TARGET_INT)
uniform isampler2D u_prescanInput;
#elif defined(VALDORAN_TARGET_UINT)
uniform usampler2D u_prescanInput;
#else
uniform sampler2D u_prescanInput;
#endif
#endif

uniform mat4 u_textureToImageMatrix;
uniform float u_outputMaskValue;

layout(location = 0) out PIXEL o_value;

#include "transform"
#include "mask"

int currentSlice() {
#ifdef MULTIPLE_IMAGES
  return u_slice;
#else
  return 0;
#endif
}

ivec2 prescanSize() {
  return textureSize(u_prescanInput, 0).xy;
}

vec4 prescanTexel(ivec2 p) {
#ifdef MULTIPLE_IMAGES
  return vec4(texelFetch(u_prescanInput, ivec3(p, u_slice), 0));
#else
  return vec4(texelFetch(u_prescanInput, p, 0));
#endif
}

// The prescan value at normalised frame coordinates n (texel (i, j) has its
// centre at ((i + 0.5) / W, (j + 0.5) / H)); positions between the outermost
// centres and the edges take the edge samples.
vec4 prescanValue(vec2 n) {
  ivec2 size = prescanSize();
  vec2 position = n * vec2(size) - 0.5;
#if defined(VALDORAN_TARGET_INT) || defined(VALDORAN_TARGET_UINT)
  ivec2 nearest = clamp(ivec2(floor(position + 0.5)), ivec2(0), size - 1);
  return prescanTexel(nearest);
#else
  vec2 base = floor(position);
  vec2 f = position - base;
  ivec2 p0 = clamp(ivec2(base), ivec2(0), size - 1);
  ivec2 p1 = clamp(ivec2(base) + 1, ivec2(0), size - 1);
  vec4 top = prescanTexel(p0);
  vec4 bottom = prescanTexel(ivec2(p0.x, p1.y));
  if (f.x > 0.0) {
    top = mix(top, prescanTexel(ivec2(p1.x, p0.y)), f.x);
    bottom = mix(bottom, prescanTexel(p1), f.x);
  }
  return f.y > 0.0 ? mix(top, bottom, f.y) : top;
#endif
}

void main() {
  vec2 image = (u_textureToImageMatrix * vec4(v_texCoord, 0.5, 1.0)).xy;
  vec2 n = transform_imageToNormalised(image);
  vec4 value = vec4(u_outputMaskValue);
  // NaN coordinates (no line through the point) fail these tests as well.
  if (all(greaterThanEqual(n, vec2(0.0))) && all(lessThanEqual(n, vec2(1.0)))) {
    vec4 sampled = prescanValue(n);
    if (mask_isInside(vec3(n, float(currentSlice())), sampled)) value = sampled;
  }
  o_value = PIXEL(value);
}
