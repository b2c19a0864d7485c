/*
 * Turns channel-data frames into frames whose receive channels are compacted and transposed,
 * reusing one cached remapper per acquisition. `processImage` checks the components, then under
 * the mutex compares the frame's acquisition with the cached one and calls `rebuild` only when
 * they differ. `rebuild` derives the remapped acquisition and the GPU remapper, and restores the
 * old components if either step throws. The frame is then mapped outside the lock, with local
 * copies of the remapper and the result components. `compute` runs the same per-frame path over
 * the whole input set through `processFrames`.
 */
#include "ChannelDataRemappingAlgorithm.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "gpu/MapChannelsAndTranspose.h"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferPool.h"
#include "processing/ImageAlgorithmFactoryHook.h"

#include <cassert>
#include <optional>
#include <stdexcept>

namespace Valdoran::US {
namespace {

constexpr char const* kChannelDataRemappingAlgorithmCategory = "ChannelDataRemappingAlgorithm";

}  // namespace

/// The cache of the last acquisition seen and what is derived from it.
struct ChannelDataRemappingAlgorithm::Impl {
  /// Keeps the memory of released frames for the next frames of the same size.
  CUDA::DeviceBufferPool::ActivationGuard activationGuard;
  // Guards the three fields below; `remapper()` and `processImage` read them only while holding
  // it.
  std::mutex mutex;
  std::shared_ptr<GPU::MapChannelsAndTranspose const> remapper;
  std::optional<FrameAcquisition> cachedFrameAcquisition;
  DataComponentList resultComponents;
};

ChannelDataRemappingAlgorithm::ChannelDataRemappingAlgorithm(SharedImageSet const* imageSet)
    : m_input(imageSet), m_impl(std::make_unique<Impl>()) {
  // Checked here so that `compute` can dereference `m_input` without a test.
  if (!imageSet || !isChannelData(*imageSet, -1))
    throw std::invalid_argument("imageSet does not represent channel data");
}

ChannelDataRemappingAlgorithm::~ChannelDataRemappingAlgorithm() = default;

bool ChannelDataRemappingAlgorithm::createCompatible(DataList const& data, Algorithm** out) {
  return createImageAlgorithm<ChannelDataRemappingAlgorithm>(
      data, out, "Remap Channel Data", {ImageStream::KindVolume},
      [](SharedImageSet const& set) { return (set.kind() == 2 || set.kind() == 4) && isChannelData(set, -1); });
}

void ChannelDataRemappingAlgorithm::compute() {
  // Set before the run so that a thrown exception leaves the error status; the result of
  // `processFrames` replaces it otherwise.
  setStatus(Error);
  m_output = std::make_unique<SharedImageSet>();
  // The frames stay channel data for the algorithms that follow.
  m_output->setModality(m_input->modality());
  setStatus(processFrames(*m_input, m_output, {nullptr, {}, kChannelDataRemappingAlgorithmCategory, "Error while filtering image ", {}}));
}

OwningDataList ChannelDataRemappingAlgorithm::takeOutput() {
  OwningDataList list;
  // Moves the output out, so a second call without a new `compute` returns an empty list.
  if (m_output) list.add(std::move(m_output));
  return list;
}

std::shared_ptr<GPU::MapChannelsAndTranspose const> ChannelDataRemappingAlgorithm::remapper() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->remapper;
}

void ChannelDataRemappingAlgorithm::updateResultingFrameAcquisition(
    FrameAcquisition const& acquisition, [[maybe_unused]] std::unique_lock<std::mutex>& lock) const {
  assert(lock.owns_lock());
  auto const& events = acquisition.events();
  if (events.empty()) throw std::runtime_error("Input FrameAcquisition has no events");
  // Every event must have this aperture size: apertureFirst 10 and apertureLast 73 give n = 64.
  // All checks come before any cached state is written, which is why a throw here changes nothing.
  int const n = events.front().receive.apertureLast - events.front().receive.apertureFirst + 1;
  for (auto const& event : events)
    if (event.receive.apertureLast - event.receive.apertureFirst != n - 1)
      throw std::runtime_error("Input FrameAcquisition has events with different number of receiving channels");

  auto& remapped = m_impl->resultComponents.getOrCreate<FrameAcquisition>();
  remapped = acquisition;
  for (auto& event : remapped.events()) {
    auto& mapping = event.receive.elementToChannelMapping;
    mapping.resize(static_cast<std::size_t>(n), 0);
    // Position k of the aperture goes to channel (apertureFirst + k) mod n. With apertureFirst 10
    // and n 64, k = 0 maps to 10, k = 54 to 0 and k = 63 to 9, so the n channels are each used
    // once. Every entry is overwritten, so the resize fill value never remains.
    for (int k = 0; k < n; ++k) mapping[static_cast<std::size_t>(k)] = (event.receive.apertureFirst + k) % n;
  }
  m_impl->resultComponents.add(std::make_unique<ChannelDataLayout>());
}

void ChannelDataRemappingAlgorithm::rebuild(FrameAcquisition const& acquisition,
                                            std::unique_lock<std::mutex>& lock) const {
  // Copy taken because `updateResultingFrameAcquisition` has already changed the components when
  // the remapper constructor throws.
  DataComponentList previous = m_impl->resultComponents;
  try {
    updateResultingFrameAcquisition(acquisition, lock);
    auto remapper = std::make_shared<GPU::MapChannelsAndTranspose const>(
        acquisition, *m_impl->resultComponents.get<FrameAcquisition>());
    // Only a fully built remapper replaces the old one.
    m_impl->remapper = std::move(remapper);
  } catch (...) {
    m_impl->resultComponents = std::move(previous);
    throw;
  }
  // Only a complete rebuild makes the acquisition the cached one.
  m_impl->cachedFrameAcquisition = acquisition;
}

SequentialImageProcessor::Result ChannelDataRemappingAlgorithm::processImage(
    SharedImage const& image, DataComponentList const& components) const {
  if (!isChannelData(components)) {
    VALDORAN_LOG(Log::Error, kChannelDataRemappingAlgorithmCategory, "Input image does not represent channel data");
    return failure();
  }

  std::shared_ptr<GPU::MapChannelsAndTranspose const> remapper;
  DataComponentList resultComponents;
  {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    FrameAcquisition const& acquisition = *getFrameAcquisition(components);
    // A throwing rebuild leaves this function with the exception; `unique_lock` releases the mutex
    // as it unwinds.
    if (!m_impl->cachedFrameAcquisition || acquisition != *m_impl->cachedFrameAcquisition) rebuild(acquisition, lock);
    remapper = m_impl->remapper;
    resultComponents = m_impl->resultComponents;
  }
  if (!remapper) {
    VALDORAN_LOG(Log::Error, kChannelDataRemappingAlgorithmCategory, "Remapper not instantiated, cannot compute");
    return failure();
  }

  // The frame's own components plus the cached remapped acquisition and default layout.
  DataComponentList outComponents(components);
  outComponents.add(resultComponents);
  auto const* layout = components.get<ChannelDataLayout>();
  // The input's layout tells the remapper how the frame is arranged; frames without one are read
  // as the default layout.
  std::shared_ptr<SharedImage> remapped = remapper->mapAndTranspose(image, layout ? *layout : ChannelDataLayout());
  if (!remapped) {
    VALDORAN_LOG(Log::Error, kChannelDataRemappingAlgorithmCategory, "Remapper did not produce an output");
    return failure();
  }
  // Keeps the input's modality, so the output is still recognised as channel data downstream.
  remapped->setModality(image.modality());
  return {std::move(remapped), std::move(outComponents)};
}

}  // namespace Valdoran::US
