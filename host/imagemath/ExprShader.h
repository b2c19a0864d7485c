#pragma once

#include "GlExprInterface.h"

#include "host/image/ImageDescriptor.h"

#include <string>

namespace Valdoran::ImageMath::internal {

/// The compute shader that evaluates an expression tree into a destination
/// texture (`GlImage`), one invocation per destination pixel (work groups of
/// 8 x 8 x 1 over width, height and slices).
///
/// Beside the tree's own uniforms it declares the destination image
/// "valdoranDestination", its extent "valdoranSize" (ivec3: width, height,
/// slices) and, unless the destination is raw, "valdoranDestinationShift" and
/// "valdoranDestinationScale". Before the tree's text it defines the current
/// pixel `valdoranPixel` (ivec3) and its linear index `valdoranPixelIndex`,
/// and the helper functions the nodes' texts call: `valdoranVec4` (any value
/// to a vec4; a single value fills every channel), the texel reads of image
/// leaves, the noise generator and `valdoranAbs`. Within the tree's text
/// `abs` names `valdoranAbs`, the engine's absolute value (-v below zero,
/// else v: -0 and NaN keep their sign, as on the CPU).
///
/// The value is stored as the CPU stores it: (v + shift) * scale unless raw;
/// integer destinations round halfway away from zero, take the 32-bit integer
/// of the result (NaN and values of magnitude 2^31 or more give -2^31) and
/// keep its low bits; unsigned 32-bit destinations take the 64-bit integer
/// instead (NaN and magnitudes of 2^63 or more give 0 bits) and keep its low
/// 32 bits.
class ExprShader {
 public:
  /// True when a texture of `destination` can be written by a shader (1, 2 or
  /// 4 channels of a pixel type with a texture format).
  static bool supportsDestination(ImageDescriptor const& destination);

  /// The shader source (without the version line, which `GL::Program` adds)
  /// for `root` into a destination of `destination`. Runs a naming pass over
  /// the tree. Throws std::invalid_argument for an unsupported destination.
  static std::string source(GlExprInterface const& root, ImageDescriptor const& destination, bool raw);

  /// The helper functions that every expression shader defines.
  static std::string const& helpers();
};

}  // namespace Valdoran::ImageMath::internal
