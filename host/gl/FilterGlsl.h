#pragma once

#include "host/image/PixelType.h"

#include <string>

namespace Valdoran {
class GlImage;
}

namespace Valdoran::GL {

/// GLSL pieces shared by the host's image filters that render with
/// `ImageProgram`.

/// The sampler type that reads `image` with texelFetch: sampler2D,
/// isampler2D or usampler2D by its pixel type, the Array form for a layered
/// texture.
std::string samplerTypeGlsl(GlImage const& image);

/// The GLSL text that stores a vec4 result into a render target of pixel
/// type `target` by the rule of `Utils::storeFromFloat`: it declares the
/// fragment output `o_value` of the target's kind and
/// `void storeValue(vec4 v)`. 32-bit integer targets are limited to the
/// floats nearest their range, which are not the range's ends.
std::string storeFromFloatGlsl(PixelType target);

/// `vec4 fetchInput(ivec3 p)`: texel p (x, y, slice) of the sampler uniform
/// `u_input` of `samplerTypeGlsl(image)`, converted to float.
std::string fetchInputGlsl(GlImage const& image);

}  // namespace Valdoran::GL
