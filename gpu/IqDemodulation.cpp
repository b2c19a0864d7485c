/*
 * Demodulates an image along one axis using filter taps and a mixing signal that stay on the
 * device between calls. `demodulate` checks its arguments and returns null for unsupported inputs.
 * If `needsRebuild` reports that the cached record no longer matches the parameters or the axis
 * length, `updateCachedSignals` replaces it. `demodulate` then sizes a two-channel decimated
 * buffer, launches the kernel on it and wraps the buffer in a copy of the input's attributes.
 */
#include "IqDemodulation.h"

#include "DemodulationKernel.h"

#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/Utils.h"
#include "processing/SignalProcessing.h"

#include <stdexcept>

namespace Valdoran::US::GPU {

/// What the kernels read besides the input, with the values it was built for.
/// The mixing signal goes before the taps when a record is destroyed.
struct IqDemodulation::CachedSignals {
  std::unique_ptr<CUDA::DeviceBufferImage> taps;
  std::unique_ptr<CUDA::DeviceBufferImage> mixingSignal;
  int filterLength = 0;
  int decimation = 0;
  double samplingFrequency = 0.0;
  double demodulationFrequency = 0.0;
  double cutoffFactor = 0.0;
};

// Ceiling division for positive d: n = 10, d = 3 gives (10 + 2) / 3 = 4, the samples at 0, 3, 6
// and 9.
int getDecimatedLength(int n, int d) { return (n + d - 1) / d; }

// These are defined here, where CachedSignals is complete, because the unique_ptr member can only
// be destroyed or move-assigned with its full type.
IqDemodulation::IqDemodulation() = default;
IqDemodulation::IqDemodulation(IqDemodulation&& other) noexcept = default;
IqDemodulation& IqDemodulation::operator=(IqDemodulation&& other) noexcept = default;
IqDemodulation::~IqDemodulation() = default;

bool IqDemodulation::needsRebuild(int n, int decimation, double fs, double f0, double cutoffFactor,
                                  int filterLength) const {
  if (!m_cache) return true;
  // The mixing signal's width is the axis length it was generated for, so a new n forces a rebuild
  // even when every frequency agrees.
  CachedSignals const& c = *m_cache;
  // Comparisons with NaN are false, so a NaN always rebuilds.
  bool const same = c.samplingFrequency == fs && c.demodulationFrequency == f0 && c.cutoffFactor == cutoffFactor &&
                    c.filterLength == filterLength && c.decimation == decimation &&
                    c.mixingSignal->descriptor().width() == n;
  return !same;
}

void IqDemodulation::updateCachedSignals(int n, int decimation, double fs, double f0, double cutoffFactor,
                                         int filterLength) const {
  // The record is built completely before it replaces m_cache, so a throw from the filter design
  // or an upload keeps the previous record.
  auto record = std::make_unique<CachedSignals>();
  auto const taps = Signal::createFirFilter(Signal::FilterType::Lowpass, static_cast<float>(fs), 0.0f,
                                            static_cast<float>(f0 * cutoffFactor), filterLength, 0);
  record->taps = std::make_unique<CUDA::DeviceBufferImage>(taps);
  // One complex sample per input sample along the axis, at -f0 with amplitude 2.
  auto const mixingSignal = Signal::sinusoidComplex(static_cast<float>(fs), static_cast<float>(-f0), n, 2.0f, 0.0f, 0);
  record->mixingSignal = std::make_unique<CUDA::DeviceBufferImage>(mixingSignal);
  record->filterLength = filterLength;
  record->decimation = decimation;
  record->samplingFrequency = fs;
  record->demodulationFrequency = f0;
  record->cutoffFactor = cutoffFactor;
  m_cache = std::move(record);
}

std::shared_ptr<SharedImage> IqDemodulation::demodulate(SharedImage const& image, double fs, double f0,
                                                        int decimation, int axis, double cutoffFactor,
                                                        int filterLength) const {
  if (axis < 0 || axis > 2) throw std::invalid_argument("Invalid axis");
  if (decimation <= 0) throw std::invalid_argument("Decimation factor must be positive");
  CUDA::Utils::ensureContext();

  ImageDescriptor const inDesc = image.descriptor();
  int const n = inDesc.dimensions()[axis];
  // Without a kernel instance the output would be returned unwritten.
  if (!hasDemodulationInstance(inDesc.pixelType()) || inDesc.channels() != 1 || n < 1) return nullptr;

  // Inputs refused above never touch the cache. The rebuild happens before the device buffer is
  // looked up, so an input without one still leaves the cache built for its length.
  if (needsRebuild(n, decimation, fs, f0, cutoffFactor, filterLength))
    updateCachedSignals(n, decimation, fs, f0, cutoffFactor, filterLength);

  auto input = image.sharedCustom<CUDA::DeviceBufferImage>();
  if (!input) return nullptr;

  ImageDescriptor outDesc = inDesc;
  outDesc.setChannels(2);
  Eigen::Vector3i dimensions = inDesc.dimensions();
  // Length and spacing scale together: 2048 samples at spacing 0.1, decimated by 4, give 512
  // samples at spacing 0.4.
  dimensions[axis] = getDecimatedLength(n, decimation);
  outDesc.setDimensions(dimensions, 0);
  Eigen::Vector3d spacing = inDesc.spacing();
  spacing[axis] *= decimation;
  outDesc.setSpacing(spacing, inDesc.isMetric());
  auto output = std::make_shared<CUDA::DeviceBufferImage>(outDesc);

  auto const shape = CUDA::Utils::kernelBlocks(outDesc.dimensions());
  cudaError_t const status =
      launchDemodulationKernel(outDesc.pixelType(), axis, shape.grid, shape.block, input->kernelBuffer(),
                               output->kernelBuffer(), m_cache->mixingSignal->kernelBuffer(),
                               m_cache->taps->kernelBuffer(), decimation);
  CUDA::Utils::printError(status, "demodulating an image");

  // Only attributes are cloned, not pixels; the new device buffer then becomes the clone's image.
  std::shared_ptr<SharedImage> result = image.clone(SharedImage::AttributesOnly);
  result->assign(std::static_pointer_cast<Image>(output));
  return result;
}

}  // namespace Valdoran::US::GPU
