// Sampling-position map: for every texel of a prescan image, the position in
// the frame (millimetres, lateral then depth) of the sample it stands for.
// Texel (x, y) of a W x H image is the prescan sample at the normalised
// frame coordinates ((x + 0.5) / W, (y + 0.5) / H); the geometry's transform
// turns those into frame coordinates.

layout(local_size_x = 8, local_size_y = 8) in;

layout(rg32f) writeonly uniform image2D u_samplePositionMap;

#include "transform"

void main() {
  ivec2 size = imageSize(u_samplePositionMap);
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= size.x || texel.y >= size.y) return;
  vec2 normalised = (vec2(texel) + vec2(0.5)) / vec2(size);
  vec2 position = transform_toFrame(normalised);
  imageStore(u_samplePositionMap, texel, vec4(position, 0.0, 0.0));
}
