#pragma once

#include "beamforming/BeamformerType.h"

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/SignalReceiver.h"
#include "host/core/Parameter.h"
#include "host/image/SharedImageSet.h"

#include <Eigen/Core>

#include <memory>

namespace Valdoran::US {

class FrameAcquisition;
class SamplingPositionMap;

namespace GPU {
class Beamforming;
}

/// Turns frames of channel data into beamformed prescan images by
/// delay-and-sum on the GPU (on the CPU without a device).
///
/// Every frame must carry its `FrameAcquisition`. The GPU state is built once
/// per distinct acquisition; the sampling-position map once per prescan
/// geometry and set of regions. A frame may override the acquisition's frame
/// geometry (a `FrameGeometryMetadata` component) and its regions of interest
/// (a `BeamformingRois` component); in focused mode (at least two events, the
/// first two focused) both overrides may only change the depth.
///
/// The output image has "outputSize" y samples per line and, in focused mode,
/// one line per event; otherwise "outputSize" x lines, but no more lines than
/// there are scan-line regions when the regions are scan lines (the map has
/// no positions for further lines). Its slices are the events when neither
/// focused mode nor "coherentCompounding" holds, else one. Its samples sit
/// at the centres (j + 0.5) / samples of the depth: the axial spacing is the
/// depth / samples. An image beyond `ImageSizeLimits` is refused before
/// anything is allocated, as is an f-number that is not a positive finite
/// number.
///
/// `processImage` may run on several threads at once while parameters change
/// on another: parameters and caches are read under one lock, the heavy work
/// runs outside it on shared copies.
class BeamformingAlgorithm : public Algorithm, public SequentialImageProcessor, public SignalReceiver {
 public:
  using BeamformerType = US::BeamformerType;

  /// `input` is not owned; it may be null for per-frame use through `processImage`.
  explicit BeamformingAlgorithm(SharedImageSet const* input);
  ~BeamformingAlgorithm() override;
  BeamformingAlgorithm(BeamformingAlgorithm const&) = delete;
  BeamformingAlgorithm& operator=(BeamformingAlgorithm const&) = delete;

  /// Yes for exactly one image stream of kind 6 (then `*a`, when `a` is not
  /// null, receives the host's stream executor set up to run "Beamforming"),
  /// else for exactly one channel-data set of modality 4 whose first image has
  /// 1 or 2 channels (then `*a` receives a new algorithm over it).
  static bool createCompatible(DataList const& data, Algorithm** a);

  /// Beamforms every frame of the input into a new set kept until
  /// `takeOutput`. Status 1 while running and after a failed frame (the
  /// output is then discarded, also when an exception leaves), 0 when done,
  /// 8 when the progress task was cancelled.
  void compute() override;
  OwningDataList takeOutput() override;

  /// Beamforms one frame whose data components are `components`. A failure
  /// is logged under "BeamformingAlgorithm" and gives a null image with an
  /// empty list. The result's list is `components` without the
  /// `ChannelDataLayout`, with the prescan frame geometry and the
  /// acquisition's ultrasound metadata.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// Receive f-number; frames are refused unless it is positive and finite.
  Parameter<double> fNumber{"fNumber", 1.0, this};
  /// Compound all events of a frame into one image.
  Parameter<bool> coherentCompounding{"coherentCompounding", true, this};
  /// Output lines (x, outside focused mode) and samples per line (y); at
  /// least 1 line and 2 samples, and an image within `ImageSizeLimits`,
  /// frames are refused otherwise.
  Parameter<Eigen::Vector2i> outputSize{"outputSize", Eigen::Vector2i(512, 512), this};
  /// Factor applied to every output value.
  Parameter<double> outputValueScaling{"outputValueScaling", 1.0, this};
  /// Apodisation window, or a debug output.
  Parameter<BeamformerType> beamformerType{"beamformerType", BeamformerType::UnweightedDas, this};

  /// The GPU state of the latest acquisition, null before the first frame
  /// (for inspection).
  std::shared_ptr<GPU::Beamforming const> cachedBeamformer() const;
  /// The map image of the latest frame, null before the first map (for inspection).
  std::shared_ptr<SharedImage const> cachedSamplePositions() const;

 private:
  struct Impl;

  /// Replaces the GPU state by one built for `acquisition`; needs the lock.
  void updateCacheFromFrameAcquisition(FrameAcquisition const& acquisition) const;
  /// The frame's components with the set's own added where the frame lacks
  /// a component of their type.
  DataComponentList frameComponents(std::size_t frame) const;

  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Valdoran::US
