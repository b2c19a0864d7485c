#pragma once

#include "host/cuda/DeviceBufferImage.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <memory>

namespace Valdoran::US::GPU {

/// A finite-impulse-response filter, given as single-precision taps, applied
/// along one axis of an image on the GPU (without a device, by the same
/// kernel body on the CPU). The taps stay in device memory for the filter's
/// life; the filter is immutable, so several threads may apply it at once.
///
/// out(i) = sum over j of taps[j] * in(i + j - K/2) along the axis, over the
/// taps whose sample lies inside the input (no renormalisation at the edges).
class ConvolutionFilter1D {
 public:
  /// Uploads `taps`: one float channel, K taps along x (size 1 along y and
  /// z). Throws std::invalid_argument for taps of another shape.
  explicit ConvolutionFilter1D(TypedImage<float> const& taps);
  ~ConvolutionFilter1D();

  ConvolutionFilter1D(ConvolutionFilter1D const&) = delete;
  ConvolutionFilter1D& operator=(ConvolutionFilter1D const&) = delete;

  /// The image filtered along `axis` (0 x, 1 y, 2 z): a copy of `image` whose
  /// content is a new device buffer of the input's descriptor. An empty
  /// pointer when the input has no device representation (silently), when the
  /// output cannot be created ("Failed to create output image: <why>") or
  /// when `convolutionFilter1D` refuses ("Failed to apply convolution filter
  /// 1D"), both logged at error level without category.
  std::shared_ptr<SharedImage> apply(SharedImage const& image, int axis) const;

  CUDA::DeviceBufferImage const& taps() const { return *m_taps; }

 private:
  /// Makes sure the constructing thread works in a CUDA context.
  struct ContextGuard {
    ContextGuard();
  };

  ContextGuard m_contextGuard;
  std::unique_ptr<CUDA::DeviceBufferImage> m_taps;
};

/// Filters `in` into `out` along `axis` with `taps` (float, K along x) and
/// queues the work without waiting. False, launching nothing, when the axis
/// is negative or not below the output's dimensionality (3 with several
/// slices, else 2 with several rows, else 1), when input and output differ in
/// extents or pixel type, when the taps are not float, when the images do not
/// have exactly one channel, or when no kernel instance serves the pixel type
/// (8-, 16- and 32-bit integers, float and half float are served). A launch
/// error is logged and still counts as done.
bool convolutionFilter1D(CUDA::DeviceBufferImage const& in, CUDA::DeviceBufferImage& out,
                         CUDA::DeviceBufferImage const& taps, int axis);

}  // namespace Valdoran::US::GPU
