#pragma once

#include "beamforming/BeamformerType.h"
#include "gpu/EventInfo.h"
#include "gpu/Workmode.h"
#include "host/cuda/DeviceVector.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace Valdoran {
class SharedImage;
namespace CUDA {
class DeviceBufferImage;
}
}  // namespace Valdoran

namespace Valdoran::US {
class ChannelDataLayout;
class FrameAcquisition;
class FrameGeometry;
}  // namespace Valdoran::US

namespace Valdoran::US::GPU {

struct BeamformingParameters;

/// The host side of the delay-and-sum beamformer. Built once per frame
/// acquisition, it uploads what the kernel needs to know of the acquisition
/// (one record per event, the element positions and the element-to-channel
/// map); `beamform` then forms one image per frame of channel data.
///
/// Without a device the uploads live in host memory and the kernel runs on
/// the CPU, giving the same images.
class Beamforming {
 public:
  /// Uploads the acquisition, after checking it: every event's receive
  /// aperture lies inside the transducer, its mapping has one non-negative
  /// channel per aperture element, its sampling frequency and speed of sound
  /// are positive finite numbers, its receive start time a finite number, and
  /// a transmit aperture of one element holds one of the transducer's. An
  /// acquisition that fails the check, or an upload that fails, is logged as
  /// an error and leaves the object unusable (`isValid` false; `beamform`
  /// then gives null).
  explicit Beamforming(FrameAcquisition const& acquisition);
  ~Beamforming();
  Beamforming(Beamforming const&) = delete;
  Beamforming& operator=(Beamforming const&) = delete;

  /// Beamforms one frame of channel data of the acquisition into a new image
  /// of the geometry's prescan descriptor, with an intensity mask of the
  /// invalid value (NaN for float, -32768 for 16-bit frames). Null for an
  /// unsupported input (logged as "Unsupported input data type for
  /// beamforming."), and, after an error log, for a frame, output descriptor
  /// or sampling-position map that does not fit the acquisition (a frame
  /// holds exactly one slice per event, and at least the samples of the
  /// longest receive window), an output beyond `ImageSizeLimits`,
  /// a missing device buffer or a failed launch.
  std::shared_ptr<SharedImage> beamform(SharedImage const& input, ChannelDataLayout const& layout,
                                        FrameGeometry const& geometry, SharedImage const& samplePositions,
                                        double fNumber, double outputValueScaling, BeamformerType beamformerType,
                                        bool coherentCompounding) const;

  bool isValid() const { return m_valid; }
  bool focusedMode() const { return m_focusedMode; }
  int eventCount() const { return m_eventCount; }
  int elementCount() const { return m_elementCount; }
  double pitch() const { return m_pitch; }
  /// The work mode `beamform` launches with for `coherentCompounding`.
  Workmode workmode(bool coherentCompounding) const;
  std::shared_ptr<CUDA::DeviceBufferImage> const& elementToChannelMap() const { return m_elementToChannelMap; }
  /// A host copy of the uploaded event records.
  std::vector<EventInfo> eventRecords() const { return m_eventRecords.toHost(); }

 private:
  bool validate(FrameAcquisition const& acquisition);
  bool upload(FrameAcquisition const& acquisition);
  /// The reason a frame cannot be beamformed with these arguments, or empty.
  std::string frameProblem(SharedImage const& input, ChannelDataLayout const& layout, FrameGeometry const& geometry,
                           SharedImage const& samplePositions) const;

  struct ApertureTable;
  /// The receive apertures for these parameters (`p.apertures` is set on
  /// return), computed once per sampling-position map and kept until the map,
  /// the f-number, the output's extent, the work mode or the frame's event
  /// count changes. Null when the computation fails.
  std::shared_ptr<ApertureTable const> apertures(BeamformingParameters& p,
                                                 std::shared_ptr<CUDA::DeviceBufferImage const> const& map) const;
  /// The window weights of `type` for every aperture size, computed once per
  /// acquisition; null for the types without a window, and when the upload fails.
  std::shared_ptr<CUDA::DeviceVector<float> const> windowWeights(BeamformerType type) const;

  CUDA::DeviceVector<EventInfo> m_eventRecords;
  CUDA::DeviceVector<float3> m_elementPositions;
  std::shared_ptr<CUDA::DeviceBufferImage> m_elementToChannelMap;
  double m_pitch = 0.0;
  int m_elementCount = 0;
  int m_eventCount = 0;
  bool m_focusedMode = false;
  /// Highest channel any event maps an element to; frames need more channels.
  int m_maxChannel = -1;
  /// Samples of the longest receive window (whole sampling periods from its
  /// start to its end time); frames need at least as many.
  int m_recordedSamples = 0;
  bool m_valid = false;

  /// What `beamform` computes once and reuses; frames of several threads may
  /// be beamformed at once.
  mutable std::mutex m_cacheMutex;
  mutable std::shared_ptr<ApertureTable const> m_apertures;
  mutable std::array<std::shared_ptr<CUDA::DeviceVector<float> const>, 2> m_windowWeights;
};

}  // namespace Valdoran::US::GPU
