/*
 * Demodulates each frame with the GPU demodulator and, for channel data, hands on an acquisition
 * rewritten for the IQ samples. Frequencies come from the parameters (MHz, turned into Hz) or, for
 * channel data, from the first pulse-echo event of the frame's acquisition. Parameters and the
 * cached acquisitions in `Impl` are read under one mutex. The output acquisition is derived once
 * and copied into each frame's components. It is rebuilt when the input acquisition, the
 * decimation or the demodulation frequency changes. `compute` clones the input set without its
 * images and lets `processFrames` call `processImage` frame by frame.
 */
#include "IqDemodulationAlgorithm.h"

#include "ImageAlgorithmFactoryHook.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "gpu/IqDemodulation.h"
#include "host/algorithm/Progress.h"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferPool.h"

#include <cmath>
#include <mutex>

namespace Valdoran::US {
namespace {

// The cutoff factor and tap count are passed to every demodulation: a 101-tap low-pass cut off at
// f0 times 1.
constexpr char const* kIqDemodulationAlgorithmCategory = "IqDemodulationAlgorithm";
constexpr double kDemodulationCutoffFactor = 1.0;
constexpr int kFilterLength = 101;

/// Frequencies of the user interface are in megahertz, those of the
/// acquisition in hertz.
double hertz(double megahertz) { return megahertz * 1e6; }

/// The acquisition of frames demodulated at `f0` and decimated by
/// `decimation`: every event's sampling frequency divided by the decimation,
/// and the demodulation frequency recorded where it differs from the event's
/// pulse frequency (which beamforming falls back to).
FrameAcquisition demodulatedAcquisition(FrameAcquisition acquisition, double f0, int decimation) {
  // The loop works on the by-value copy, so the caller's acquisition is left untouched; for
  // example, 40 MHz with a decimation of 4 becomes 10 MHz.
  for (auto& event : acquisition.events()) {
    event.receive.samplingFrequency /= decimation;
    // This is an exact comparison, so a frequency taken unchanged from the event's pulse frequency
    // records nothing.
    if (f0 == event.transmit.pulseFrequency)
      event.receive.demodulationFrequency.reset();
    else
      event.receive.demodulationFrequency = f0;
  }
  return acquisition;
}

}  // namespace

/// The demodulator and what is derived from the acquisitions seen.
struct IqDemodulationAlgorithm::Impl {
  /// Output images of consecutive frames reuse each other's device memory.
  CUDA::DeviceBufferPool::ActivationGuard activationGuard;
  // This one demodulator, and its cache, serves every frame of this algorithm.
  GPU::IqDemodulation demodulation;
  std::mutex mutex;
  // This is the acquisition last seen; when a different one arrives, `output` is cleared so that
  // it is derived again.
  std::optional<FrameAcquisition> lastInput;
  std::optional<FrameAcquisition> output;
  /// The decimation and demodulation frequency `output` was derived for.
  int outputDecimation = 0;
  // This is in Hz, the unit of the acquisition's events.
  double outputDemodulationFrequency = 0.0;
};

IqDemodulationAlgorithm::IqDemodulationAlgorithm(SharedImageSet const* imageSet)
    : m_input(imageSet), m_impl(std::make_unique<Impl>()) {
  m_samplingFrequency.setAttribute("suffix", "MHz");
  m_samplingFrequency.setAttribute("decimals", "3");
  m_samplingFrequency.setAttribute("min", "0.01");
  m_samplingFrequency.setAttribute("max", "200");
  m_demodulationFrequency.setAttribute("suffix", "MHz");
  m_demodulationFrequency.setAttribute("decimals", "3");
  m_demodulationFrequency.setAttribute("min", "0.01");
  m_demodulationFrequency.setAttribute("max", "50");
  m_decimationFactor.setAttribute("min", "1");
  m_decimationFactor.setAttribute("max", "20");
}

IqDemodulationAlgorithm::~IqDemodulationAlgorithm() = default;

bool IqDemodulationAlgorithm::createCompatible(DataList const& data, Algorithm** out) {
  return createImageAlgorithm<IqDemodulationAlgorithm>(
      data, out, "IQ Demodulation", {ImageStream::KindVolume}, [](SharedImageSet const& set) {
        int const kind = set.kind();
        return kind >= 1 && kind <= 4 && set.get(0) && set.get(0)->descriptor().channels() == 1;
      });
}

void IqDemodulationAlgorithm::compute() {
  setStatus(Error);
  if (!m_input) {
    VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory, "No input image given");
    return;
  }
  // Only the set's structure is copied; `processFrames` adds the demodulated frames.
  m_output = m_input->clone(SharedImageSet::NoImages | SharedImageSet::NoElementwiseComponents);
  int const status =
      processFrames(*m_input, m_output, {progress(), "IQ Demodulation", kIqDemodulationAlgorithmCategory, "Error while filtering image ", {}});
  // The modality is set only on success; any other status leaves the Error set at the top of the
  // method.
  if (status == Success) m_output->setModality(m_input->modality());
  setStatus(status);
}

// Moving `m_output` out means a second call returns an empty list.
OwningDataList IqDemodulationAlgorithm::takeOutput() {
  OwningDataList list;
  if (m_output) list.add(std::move(m_output));
  return list;
}

SequentialImageProcessor::Result IqDemodulationAlgorithm::processImage(SharedImage const& image,
                                                                      DataComponentList const& components) const {
  ImageDescriptor const descriptor = image.descriptor();
  // The negated comparisons also refuse a NaN shift or scale.
  if (!(descriptor.shift() == 0.0) || !(descriptor.scale() == 1.0)) {
    VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory, "Input image has shift or scale applied. This is not supported.");
    return failure();
  }
  PixelType const type = descriptor.pixelType();
  if (type != PixelType::Short && type != PixelType::Float && type != PixelType::HalfFloat) {
    VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory, "Unsupported pixel type " << Utils::pixelTypeName(type));
    return failure();
  }

  bool const channelData = isChannelData(components);
  // The acquisition is only looked up for channel data; otherwise it stays null and is never read.
  FrameAcquisition const* acquisition = channelData ? getFrameAcquisition(components) : nullptr;
  double fs = 0.0;
  double f0 = 0.0;
  int decimation = 1;
  {
    // One lock covers the parameter reads and `lastInput`, so a frame sees one consistent set of
    // values.
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::optional<double> const fsOverride = m_samplingFrequency.value();
    std::optional<double> const f0Override = m_demodulationFrequency.value();
    if (channelData) {
      if (acquisition->events().empty()) {
        VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory, "Frame acquisition has no events");
        return failure();
      }
      PulseEchoEvent const& first = acquisition->events().front();
      // Overrides are in MHz and are converted to Hz; the event's values are already in Hz.
      fs = fsOverride ? hertz(*fsOverride) : first.receive.samplingFrequency;
      f0 = f0Override ? hertz(*f0Override) : first.transmit.pulseFrequency;
      if (!m_impl->lastInput || *m_impl->lastInput != *acquisition) {
        m_impl->lastInput = *acquisition;
        m_impl->output.reset();
      }
    } else if (fsOverride && f0Override) {
      fs = hertz(*fsOverride);
      f0 = hertz(*f0Override);
    } else {
      VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory,
                   "Sampling frequency and demodulation frequency must be set for non-channel data");
      return failure();
    }
    decimation = m_decimationFactor.value();
  }
  // A frequency that is not a number would design taps and a mixer of NaN:
  // an image of NaN without a word. A demodulation frequency of 0 is a plain
  // low-pass cut off at 0.
  if (!(std::isfinite(fs) && fs > 0.0)) {
    VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory, "Invalid sampling frequency " << fs << " Hz: it must be a positive finite number");
    return failure();
  }
  if (!(std::isfinite(f0) && f0 >= 0.0)) {
    VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory,
                 "Invalid demodulation frequency " << f0 << " Hz: it must be a finite number, 0 or more");
    return failure();
  }

  auto const* layout = components.get<ChannelDataLayout>();
  // The fast-time axis comes from the channel layout when there is one; otherwise the second axis
  // is used.
  int const axis = layout ? layout->fastTimeAxisIndex() : 1;
  auto result = m_impl->demodulation.demodulate(image, fs, f0, decimation, axis, kDemodulationCutoffFactor, kFilterLength);
  if (!result) {
    VALDORAN_LOG(Log::Error, kIqDemodulationAlgorithmCategory, "Filter did not produce an output");
    return failure();
  }
  result->setModality(image.modality());
  // Non-channel data keep their components unchanged.
  if (!channelData) return {result, components};

  // The beamformer needs to know the frequency the samples were mixed down
  // with, also without decimation.
  DataComponentList outComponents(components);
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Rebuilds only when nothing is cached or the decimation or f0 differs from what the cached
    // acquisition was derived for.
    if (!m_impl->output || m_impl->outputDecimation != decimation || m_impl->outputDemodulationFrequency != f0) {
      m_impl->output = demodulatedAcquisition(*acquisition, f0, decimation);
      m_impl->outputDecimation = decimation;
      m_impl->outputDemodulationFrequency = f0;
    }
    // Each frame gets its own copy of the shared cached acquisition, made while the lock is still
    // held.
    outComponents.add(std::make_unique<FrameAcquisition>(*m_impl->output));
  }
  return {result, std::move(outComponents)};
}

}  // namespace Valdoran::US
