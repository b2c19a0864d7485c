#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/SignalReceiver.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <mutex>

namespace Valdoran::US {

class FrameAcquisition;

namespace GPU {
class MapChannelsAndTranspose;
}

/// Compacts the receive channels of channel-data frames: in the output, the
/// element at receive-aperture position k of every event lies in channel
/// (apertureFirst + k) mod n, n being the receive aperture's size, and the
/// frame is transposed into the default layout (channels, fast time, slow
/// time). Each output frame carries the remapped `FrameAcquisition` and a
/// default `ChannelDataLayout` besides its other components.
///
/// The remapped acquisition and the GPU remapper are derived once per
/// acquisition and reused for every frame of it. `processImage` may run on
/// several threads at once: the cache is guarded by a mutex, and each frame
/// is mapped with its own shared copy of the remapper, outside the mutex. A
/// rebuild that fails leaves the cache as it was, so the next frame of the
/// failed acquisition tries again instead of reusing another acquisition's
/// map.
class ChannelDataRemappingAlgorithm : public Algorithm, public SequentialImageProcessor, public SignalReceiver {
 public:
  /// Throws std::invalid_argument "imageSet does not represent channel data"
  /// when the set is null or holds no channel data.
  explicit ChannelDataRemappingAlgorithm(SharedImageSet const* imageSet);
  ~ChannelDataRemappingAlgorithm() override;

  /// One stream of kind 6 gives the host's stream executor set to run "Remap
  /// Channel Data"; one channel-data image set of kind 2 or 4 (modality 4)
  /// gives the algorithm. `out` may be null to ask only.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// Remaps every frame of the input set into a new output set (status 0). A
  /// frame that fails ends the run without output (status 1); so does an
  /// exception, which passes on.
  void compute() override;
  OwningDataList takeOutput() override;

  /// Remaps one frame; on failure logs why and returns no image and an empty
  /// component list. Throws std::runtime_error for an acquisition that cannot
  /// be remapped.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// The remapper of the cached acquisition (null before the first frame).
  std::shared_ptr<GPU::MapChannelsAndTranspose const> remapper() const;

 private:
  struct Impl;

  /// Brings the cached result components (remapped acquisition, default
  /// layout) up to date for `acquisition`; the caller holds the mutex
  /// through `lock`. Throws std::runtime_error, changing nothing, for an
  /// acquisition without events or with events of different receive
  /// aperture sizes.
  void updateResultingFrameAcquisition(FrameAcquisition const& acquisition, std::unique_lock<std::mutex>& lock) const;
  /// Rebuilds the cache for `acquisition`, all or nothing.
  void rebuild(FrameAcquisition const& acquisition, std::unique_lock<std::mutex>& lock) const;

  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Valdoran::US
