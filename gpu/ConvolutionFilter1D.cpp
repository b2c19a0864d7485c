/*
 * Applies a one-dimensional FIR filter to device images. The constructor checks and uploads the
 * taps. `apply` allocates an output of the input's descriptor and hands both images to
 * `convolutionFilter1D`, which checks shapes and types before queueing the kernel over the whole
 * output. The result is an attribute-only clone of the input that carries the new buffer.
 */
#include "ConvolutionFilter1D.h"

#include "ConvolutionFilterKernel1D.h"

#include "host/core/Log.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/Utils.h"

#include <exception>
#include <stdexcept>

namespace Valdoran::US::GPU {
namespace {

// Counts the axes in use: 640x480x1 gives 2 and 640x1x1 gives 1, while any image with several
// slices gives 3, even with a height of 1.
int dimensionality(ImageDescriptor const& d) { return d.slices() > 1 ? 3 : (d.height() > 1 ? 2 : 1); }

std::unique_ptr<CUDA::DeviceBufferImage> uploadTaps(TypedImage<float> const& taps) {
  ImageDescriptor const& d = taps.descriptor();
  if (d.channels() != 1 || d.height() != 1 || d.slices() != 1)
    throw std::invalid_argument("Filter taps must be one float channel along the first axis");
  return std::make_unique<CUDA::DeviceBufferImage>(taps);
}

}  // namespace

ConvolutionFilter1D::ContextGuard::ContextGuard() { CUDA::Utils::ensureContext(); }

ConvolutionFilter1D::ConvolutionFilter1D(TypedImage<float> const& taps) : m_taps(uploadTaps(taps)) {}

ConvolutionFilter1D::~ConvolutionFilter1D() = default;

bool convolutionFilter1D(CUDA::DeviceBufferImage const& in, CUDA::DeviceBufferImage& out,
                         CUDA::DeviceBufferImage const& taps, int axis) {
  ImageDescriptor const& inDesc = in.descriptor();
  ImageDescriptor const& outDesc = out.descriptor();
  // The axis must be one the output extends along, so axis 2 on a single-slice image is refused.
  if (axis < 0 || axis >= dimensionality(outDesc)) return false;
  if (inDesc.dimensions() != outDesc.dimensions() || inDesc.pixelType() != outDesc.pixelType() ||
      taps.descriptor().pixelType() != PixelType::Float)
    return false;
  // Every pixel is one element to the kernels: further channels would stay unwritten.
  if (inDesc.channels() != 1 || outDesc.channels() != 1) return false;
  if (!hasConvolutionFilterInstance(outDesc.pixelType())) return false;
  // An empty output is refused before any launch grid is shaped from its extents.
  if (outDesc.width() < 1 || outDesc.height() < 1 || outDesc.slices() < 1) return false;

  auto const shape = CUDA::Utils::kernelBlocks(outDesc.dimensions());
  cudaError_t const status = launchConvolutionFilterKernel1D(outDesc.pixelType(), axis, shape.grid, shape.block,
                                                             in.kernelBuffer(), out.kernelBuffer(), taps.kernelBuffer());
  CUDA::Utils::printError(status, "filtering an image");
  return true;
}

std::shared_ptr<SharedImage> ConvolutionFilter1D::apply(SharedImage const& image, int axis) const {
  // A filter may be applied from threads other than the one that built it, so each call makes sure
  // its own thread has a context.
  CUDA::Utils::ensureContext();
  auto input = image.sharedCustom<CUDA::DeviceBufferImage>();
  if (!input) return nullptr;

  std::shared_ptr<CUDA::DeviceBufferImage> output;
  try {
    output = std::make_shared<CUDA::DeviceBufferImage>(image.descriptor());
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, "", "Failed to create output image: " << e.what());
    return nullptr;
  }

  if (!convolutionFilter1D(*input, *output, *m_taps, axis)) {
    VALDORAN_LOG(Log::Error, "", "Failed to apply convolution filter 1D");
    return nullptr;
  }

  // The clone keeps only the input's attributes, and `assign` then makes the filtered buffer its
  // content.
  std::shared_ptr<SharedImage> result = image.clone(SharedImage::AttributesOnly);
  result->assign(std::static_pointer_cast<Image>(output));
  return result;
}

}  // namespace Valdoran::US::GPU
