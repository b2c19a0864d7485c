/*
 * Filters channel-data frames along fast time with one GPU convolution whose taps are designed
 * lazily. `compute` clones the input set's structure and lets `processFrames` call `processImage`
 * per frame. `processImage` reads the sampling frequency from the frame's own components,
 * redesigns under the mutex when it differs from the cached one, and filters with its own pointer
 * copy. Parameter signals feed `onParametersChanged`, which redesigns only once a frequency is
 * known.
 */
#include "ChannelDataFilterAlgorithm.h"

#include "ImageAlgorithmFactoryHook.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "gpu/ConvolutionFilter1D.h"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferPool.h"

#include <cassert>
#include <cmath>
#include <stdexcept>

namespace Valdoran::US {
namespace {

constexpr char const* kChannelDataFilterAlgorithmCategory = "ChannelDataFilterAlgorithm";

// A null acquisition throws std::invalid_argument; an empty event list makes `at(0)` throw
// std::out_of_range, so callers only ever see the first event.
PulseEchoEvent const& firstEvent(FrameAcquisition const* acquisition) {
  if (!acquisition) throw std::invalid_argument("Data holds no frame acquisition");
  return acquisition->events().at(0);
}

}  // namespace

/// The filter cache and its lock. The sampling frequency is 0 until the
/// first design.
struct ChannelDataFilterAlgorithm::Impl {
  /// Output images of consecutive frames reuse each other's device memory.
  CUDA::DeviceBufferPool::ActivationGuard activationGuard;
  std::mutex mutex;
  float samplingFrequency = 0.0f;
  std::shared_ptr<GPU::ConvolutionFilter1D> filter;
};

ChannelDataFilterAlgorithm::ChannelDataFilterAlgorithm(SharedImageSet const* imageSet)
    : m_input(imageSet), m_impl(std::make_unique<Impl>()) {
  // The null test comes first so that `isChannelData` never dereferences a null set.
  if (!imageSet || !isChannelData(*imageSet, -1))
    throw std::invalid_argument("imageSet does not represent channel data");

  m_filterType.setAttribute("values", "Lowpass,Highpass,Bandpass");
  m_filterType.setType(Properties::ChoiceType);
  for (auto* cutoff : {&m_cutoffFrequencyLower, &m_cutoffFrequencyUpper}) {
    cutoff->setAttribute("suffix", "MHz");
    cutoff->setAttribute("decimals", "3");
    cutoff->setAttribute("min", "0.01");
    cutoff->setAttribute("max", "50");
  }

  // This call throws when the set has no acquisition or no events, so such a set fails
  // construction. Example: a 5 MHz pulse gives cutoffs of 1.25 and 8.75 MHz.
  double const pulseMHz = static_cast<double>(getDataPulseFrequency(*imageSet)) / 1e6;
  m_cutoffFrequencyLower = 0.25 * pulseMHz;
  m_cutoffFrequencyUpper = 1.75 * pulseMHz;

  // Connected only now, so that the values set above design nothing.
  auto const changed = [this](auto const&) { onParametersChanged(); };
  connectSignal(m_filterType.signalValueChanged, changed);
  connectSignal(m_cutoffFrequencyLower.signalValueChanged, changed);
  connectSignal(m_cutoffFrequencyUpper.signalValueChanged, changed);
  connectSignal(m_filterLength.signalValueChanged, changed);
}

ChannelDataFilterAlgorithm::~ChannelDataFilterAlgorithm() = default;

bool ChannelDataFilterAlgorithm::createCompatible(DataList const& data, Algorithm** out) {
  return createImageAlgorithm<ChannelDataFilterAlgorithm>(
      data, out, "Filter Channel Data", {ImageStream::KindVolume}, [](SharedImageSet const& set) {
        // Streams are matched by kind in the hook; image sets must also be of kind 2 or 4 and hold
        // channel data.
        return (set.kind() == 2 || set.kind() == 4) && isChannelData(set, -1);
      });
}

float ChannelDataFilterAlgorithm::getDataSamplingFrequency(DataComponentList const& components) {
  return static_cast<float>(firstEvent(getFrameAcquisition(components)).receive.samplingFrequency);
}

float ChannelDataFilterAlgorithm::getDataPulseFrequency(SharedImageSet const& set) {
  return static_cast<float>(firstEvent(getFrameAcquisition(set, -1)).transmit.pulseFrequency);
}

void ChannelDataFilterAlgorithm::compute() {
  // Error is set first so that every early return leaves that status.
  setStatus(Error);
  if (!m_input) {
    VALDORAN_LOG(Log::Error, kChannelDataFilterAlgorithmCategory, "No input image given");
    return;
  }
  // Only the set's structure is cloned; `processFrames` adds the filtered frames.
  m_output = m_input->clone(SharedImageSet::NoImages | SharedImageSet::NoElementwiseComponents);
  int const status =
      processFrames(*m_input, m_output, {nullptr, {}, kChannelDataFilterAlgorithmCategory, "Error while filtering image ", {}});
  // The input's modality is copied only on success.
  if (status == Success) m_output->setModality(m_input->modality());
  setStatus(status);
}

OwningDataList ChannelDataFilterAlgorithm::takeOutput() {
  OwningDataList list;
  // The output is moved out, so a second call returns an empty list.
  if (m_output) list.add(std::move(m_output));
  return list;
}

SequentialImageProcessor::Result ChannelDataFilterAlgorithm::processImage(SharedImage const& image,
                                                                         DataComponentList const& components) const {
  ImageDescriptor const descriptor = image.descriptor();
  // Written as negated equality so that a NaN shift or scale is refused too.
  if (!(descriptor.shift() == 0.0) || !(descriptor.scale() == 1.0)) {
    VALDORAN_LOG(Log::Error, kChannelDataFilterAlgorithmCategory, "Input image has shift or scale applied. This is not supported.");
    return failure();
  }
  // The sampling frequency is read from the frame's own components, so a frame without an
  // acquisition cannot be filtered.
  if (!getFrameAcquisition(components)) {
    VALDORAN_LOG(Log::Error, kChannelDataFilterAlgorithmCategory, "Frame does not carry a frame acquisition of its own");
    return failure();
  }

  std::shared_ptr<GPU::ConvolutionFilter1D> filter;
  {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // If this throws, the unique_lock releases the mutex while unwinding.
    float const fs = getDataSamplingFrequency(components);
    // The cache starts at 0, so the first valid frame always designs; later frames at the same
    // frequency reuse the filter. A first frame reporting 0 Hz equals the cache, skips the design
    // and fails below as "not instantiated". NaN never compares equal, so it always reaches the
    // check.
    if (!(fs == m_impl->samplingFrequency)) {
      // A zero or non-finite frequency would design taps of NaN or infinity.
      if (!std::isfinite(fs) || fs <= 0.0f) {
        VALDORAN_LOG(Log::Error, kChannelDataFilterAlgorithmCategory, "Invalid sampling frequency: " << fs << " Hz");
        return failure();
      }
      updateFilter(fs, lock);
    }
    // The copy keeps this filter alive while a concurrent redesign replaces the cached pointer.
    filter = m_impl->filter;
  }
  if (!filter) {
    VALDORAN_LOG(Log::Error, kChannelDataFilterAlgorithmCategory, "Filter not instantiated, cannot compute");
    return failure();
  }

  // `getOrCreate` adds a layout to the copy when absent, so the caller's list is never changed.
  DataComponentList outComponents(components);
  int const axis = outComponents.getOrCreate<ChannelDataLayout>().fastTimeAxisIndex();
  auto filtered = filter->apply(image, axis);
  if (!filtered) {
    VALDORAN_LOG(Log::Error, kChannelDataFilterAlgorithmCategory, "Filter did not produce an output");
    return failure();
  }
  filtered->setModality(image.modality());
  return {filtered, std::move(outComponents)};
}

void ChannelDataFilterAlgorithm::updateFilter(float samplingFrequency,
                                              [[maybe_unused]] std::unique_lock<std::mutex>& lock) const {
  assert(lock.owns_lock());  // held by the caller for the whole design
  // Cutoffs are stored in MHz and designed in Hz: 1.25 MHz becomes 1.25e6.
  auto const taps = Signal::createFirFilter(m_filterType.value(), samplingFrequency,
                                            static_cast<float>(m_cutoffFrequencyLower.value() * 1e6),
                                            static_cast<float>(m_cutoffFrequencyUpper.value() * 1e6),
                                            m_filterLength.value(), 0);
  auto filter = std::make_shared<GPU::ConvolutionFilter1D>(taps);
  // Both fields change under the caller's lock, so a reader never pairs a new filter with an old
  // frequency.
  m_impl->filter = std::move(filter);
  m_impl->samplingFrequency = samplingFrequency;
}

void ChannelDataFilterAlgorithm::onParametersChanged() {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  // Before the first frame the frequency is 0 and nothing is designed; that frame then designs
  // with the current parameters.
  if (m_impl->samplingFrequency != 0.0f) updateFilter(m_impl->samplingFrequency, lock);
}

}  // namespace Valdoran::US
