#pragma once

#include "NoiseType.h"

#include "imagemath/nodes/Noise.h"
#include "imagemath/nodes/Scalar.h"

#include "host/image/SharedImage.h"

namespace Valdoran::ImageMath {

/// A noise leaf covering `image`: its descriptor list holds the image's
/// descriptor, its parameters are the floats `a` and `b`.
inline Noise<SharedImage const, Scalar<float>, Scalar<float>> makeNoise(SharedImage const& image, NoiseType type,
                                                                        float a, float b, int seed) {
  return Noise<SharedImage const, Scalar<float>, Scalar<float>>({image.descriptor()}, type, Scalar<float>(a),
                                                                  Scalar<float>(b), seed);
}

}  // namespace Valdoran::ImageMath
