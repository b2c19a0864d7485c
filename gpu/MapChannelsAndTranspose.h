#pragma once

#include "acquisition/ChannelDataLayout.h"

#include <memory>

namespace Valdoran {
class SharedImage;
namespace CUDA {
class DeviceBufferImage;
}
}  // namespace Valdoran

namespace Valdoran::US {
class FrameAcquisition;
}

namespace Valdoran::US::GPU {

/// Moves the samples of every receive element of a channel-data frame from
/// the channel that an input acquisition assigns to it to the channel that an
/// output acquisition assigns to it, and transposes the frame into the
/// default layout (channels, fast time, slow time), in one pass on the GPU
/// (without a device, by the same kernel body on the CPU).
///
/// Built once for a pair of acquisitions that differ at most in their
/// element-to-channel mappings; it keeps the channel map in device memory:
/// an int image of n x E entries (n receive channels per event, E events)
/// whose entry (c, e) is the input channel that holds, in event e, the
/// element the output puts into channel c, or -1 where no element lands.
/// Immutable after construction, so several threads may map frames at once.
class MapChannelsAndTranspose {
 public:
  /// Checks that the acquisitions match and uploads the channel map. Throws
  /// std::runtime_error with "Input and output FrameAcquisition do not match",
  /// "Empty input FrameAcquisition", "Inconsistent receive channels across
  /// output FrameAcquisition", and, for mappings that do not hold one channel
  /// per receive element or output channels outside 0 .. n-1, the reason.
  MapChannelsAndTranspose(FrameAcquisition const& input, FrameAcquisition const& output);
  ~MapChannelsAndTranspose();

  MapChannelsAndTranspose(MapChannelsAndTranspose const&) = delete;
  MapChannelsAndTranspose& operator=(MapChannelsAndTranspose const&) = delete;

  /// A new image, holding only a device buffer, of `image` (laid out as
  /// `layout`) remapped and transposed: input channels x samples x events,
  /// with the input's descriptor otherwise (spacing not permuted). Channels
  /// beyond the map and elements the input lacks are 0. Null after an error
  /// log (category "MapChannelsAndTranspose") for a pixel type other than
  /// float and signed 16-bit ("Unsupported pixel type"), more than two
  /// channels ("Only single or dual channel images are supported"), a layout
  /// that is not a permutation of the three quantities, an image without a
  /// device buffer, or a failed launch.
  std::unique_ptr<SharedImage> mapAndTranspose(SharedImage const& image, ChannelDataLayout layout) const;

  CUDA::DeviceBufferImage const& channelMap() const { return *m_channelMap; }

 private:
  std::unique_ptr<CUDA::DeviceBufferImage> m_channelMap;
};

}  // namespace Valdoran::US::GPU
