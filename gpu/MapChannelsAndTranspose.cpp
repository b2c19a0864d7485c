/*
 * Checks a pair of frame acquisitions, turns their element-to-channel mappings into a channel map
 * in device memory, and remaps and transposes channel-data frames with it. The constructor runs
 * the helpers in order: `checkedChannelCount` checks the pair event by event, then checks each
 * event's mappings, and `uploadChannelMap` fills the map on the host and uploads it.
 * `mapAndTranspose` only reads that map. It rejects unsupported frames with a log and a null
 * result, permutes the dimensions into channels, fast time and slow time, and launches the kernel
 * over the output.
 */
#include "MapChannelsAndTranspose.h"

#include "MapChannelsAndTransposeKernel.h"

#include "acquisition/FrameAcquisition.h"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/Utils.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Valdoran::US::GPU {
namespace {

char const* const kMapChannelsAndTransposeCategory = "MapChannelsAndTranspose";

// Every mismatch in the pair throws this same message, whichever field differs.
void requireMatch(bool matches) {
  if (!matches) throw std::runtime_error("Input and output FrameAcquisition do not match");
}

bool sameReceiveFrame(PulseEchoEvent::Receive const& a, PulseEchoEvent::Receive const& b) {
  // Exact comparison on purpose: a NaN never matches.
  return a.apertureFirst == b.apertureFirst && a.apertureLast == b.apertureLast &&
         a.samplingFrequency == b.samplingFrequency && a.startTime == b.startTime && a.endTime == b.endTime;
}

/// Both mappings must name one channel per receive element, and the output
/// channels must lie inside the map, so that building the map stays within it.
void requireUsableMappings(PulseEchoEvent::Receive const& in, PulseEchoEvent::Receive const& out, int n,
                           std::size_t event) {
  // Index k of a mapping stands for the event's k-th receive element, so both vectors must be
  // exactly n long before uploadChannelMap indexes them with k < n.
  auto const expected = static_cast<std::size_t>(n);
  if (in.elementToChannelMapping.size() != expected || out.elementToChannelMapping.size() != expected)
    throw std::runtime_error("Element-to-channel mapping of event " + std::to_string(event) + " does not hold " +
                             std::to_string(n) + " channels, one per receive element");
  // Only output channels are range-checked, because they become map columns. Input channels are
  // stored as given, and the kernel writes zero for any that lie outside the frame.
  for (int channel : out.elementToChannelMapping)
    if (channel < 0 || channel >= n)
      throw std::runtime_error("Output FrameAcquisition maps an element of event " + std::to_string(event) +
                               " to channel " + std::to_string(channel) + ", outside 0 to " + std::to_string(n - 1));
}

/// Checks the pair and returns the number of receive channels per event.
int checkedChannelCount(FrameAcquisition const& input, FrameAcquisition const& output) {
  requireMatch(input.transducer() == output.transducer());
  auto const& inEvents = input.events();
  auto const& outEvents = output.events();
  requireMatch(inEvents.size() == outEvents.size());
  if (inEvents.empty()) throw std::runtime_error("Empty input FrameAcquisition");

  // The channel count comes from the first output event: apertureFirst 0 and apertureLast 127 give
  // n = 128, and every other event must have that same width.
  int const n = outEvents.front().receive.apertureLast - outEvents.front().receive.apertureFirst + 1;
  for (std::size_t e = 0; e < inEvents.size(); ++e) {
    auto const& i = inEvents[e];
    auto const& o = outEvents[e];
    requireMatch(i.transmit == o.transmit);
    // Equal receive frames also give each input event the output's aperture, so n holds for both
    // sides.
    requireMatch(sameReceiveFrame(i.receive, o.receive));
    if (o.receive.apertureLast - o.receive.apertureFirst != n - 1)
      throw std::runtime_error("Inconsistent receive channels across output FrameAcquisition");
  }
  // This check comes after the loop, which compares only widths. The mappings are checked only
  // once n is known to be at least 1.
  if (n < 1) throw std::runtime_error("Output FrameAcquisition has an empty receive aperture");
  for (std::size_t e = 0; e < inEvents.size(); ++e)
    requireUsableMappings(inEvents[e].receive, outEvents[e].receive, n, e);
  return n;
}

std::unique_ptr<CUDA::DeviceBufferImage> uploadChannelMap(FrameAcquisition const& input,
                                                          FrameAcquisition const& output) {
  int const n = checkedChannelCount(input, output);
  int const events = static_cast<int>(input.events().size());
  TypedImage<int> map(ImageDescriptor(PixelType::Int, Eigen::Vector3i(n, events, 1)));
  // Channels that no element lands in stay unmapped; the kernel writes 0 there.
  std::fill(map.pointer(), map.pointer() + map.size(), -1);
  for (int e = 0; e < events; ++e) {
    auto const& from = input.events()[static_cast<std::size_t>(e)].receive.elementToChannelMapping;
    auto const& to = output.events()[static_cast<std::size_t>(e)].receive.elementToChannelMapping;
    // Output channel to[k] of event e reads input channel from[k]. For example, element 3 with
    // from[3] = 10 and to[3] = 5 sets map(5, e) = 10. If two elements are sent to one output
    // channel, the later element's input channel wins.
    for (int k = 0; k < n; ++k) map.at(to[static_cast<std::size_t>(k)], e) = from[static_cast<std::size_t>(k)];
  }
  return std::make_unique<CUDA::DeviceBufferImage>(map);
}

}  // namespace

MapChannelsAndTranspose::MapChannelsAndTranspose(FrameAcquisition const& input, FrameAcquisition const& output) {
  // A context is needed before the map's device buffer is allocated.
  CUDA::Utils::ensureContext();
  m_channelMap = uploadChannelMap(input, output);
}

MapChannelsAndTranspose::~MapChannelsAndTranspose() = default;

std::unique_ptr<SharedImage> MapChannelsAndTranspose::mapAndTranspose(SharedImage const& image,
                                                                      ChannelDataLayout layout) const {
  CUDA::Utils::ensureContext();
  ImageDescriptor const in = image.descriptor();
  // These checks match the kernel's instances, except that a zero-channel image passes here and is
  // then refused by the launch.
  if (in.pixelType() != PixelType::Float && in.pixelType() != PixelType::Short) {
    VALDORAN_LOG(Log::Error, kMapChannelsAndTransposeCategory, "Unsupported pixel type");
    return nullptr;
  }
  if (in.channels() > 2) {
    VALDORAN_LOG(Log::Error, kMapChannelsAndTransposeCategory, "Only single or dual channel images are supported");
    return nullptr;
  }
  if (!layout.isPermutation()) {
    VALDORAN_LOG(Log::Error, kMapChannelsAndTransposeCategory,
                 "Channel-data layout is not a permutation of channels, fast time and slow time");
    return nullptr;
  }

  int const c = layout.channelsAxisIndex();
  int const f = layout.fastTimeAxisIndex();
  int const s = layout.slowTimeAxisIndex();
  Eigen::Vector3i const& d = in.dimensions();
  ImageDescriptor out = in;
  // Input axis c becomes output x, f becomes y and s becomes z. With c = 1, f = 0 and s = 2,
  // dimensions (2048, 128, 10) become (128, 2048, 10).
  out.setDimensions(Eigen::Vector3i(d[c], d[f], d[s]), 0);

  auto const input = image.sharedCustom<CUDA::DeviceBufferImage>();
  if (!input) {
    VALDORAN_LOG(Log::Error, kMapChannelsAndTransposeCategory, "The image has no device buffer");
    return nullptr;
  }
  auto output = std::make_shared<CUDA::DeviceBufferImage>(out);

  // One thread per output element; threads past the output's edges do nothing.
  CUDA::Utils::LaunchSize const size = CUDA::Utils::kernelBlocks(out.dimensions());
  cudaError_t const status =
      launchMapChannelsAndTransposeKernel(in.pixelType(), in.channels(), size.grid, size.block, input->kernelBuffer(),
                                          output->kernelBuffer(), m_channelMap->kernelBuffer(), c, f, s);
  // A frame whose mapping did not run must not pass for a remapped one.
  if (CUDA::Utils::printError(status, "mapping and transposing channel data")) {
    VALDORAN_LOG(Log::Error, kMapChannelsAndTransposeCategory, "Mapping the channels of the frame failed");
    return nullptr;
  }
  return std::make_unique<SharedImage>(std::shared_ptr<Image>(std::move(output)));
}

}  // namespace Valdoran::US::GPU
