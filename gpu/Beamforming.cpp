/*
 * Validates and uploads a frame acquisition (event records, element positions and an
 * element-to-channel map) to the device once, then beamforms each channel-data frame into a
 * prescan image on the device. The constructor runs validate, then upload, and m_valid records
 * whether upload succeeded; frameProblem refuses every frame while it is false. beamform checks
 * the frame against the acquisition and geometry, fills a BeamformingParameters struct, takes a
 * window-weight table and a receive-aperture table from caches guarded by m_cacheMutex, and
 * launches the kernel. The aperture table is rebuilt only when its key changes, while each window
 * table is built once per type. The result copies the input's attributes, holds the output buffer
 * and carries an intensity mask marking invalid pixels.
 */
#include "gpu/Beamforming.h"

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "gpu/BeamformingKernel.h"
#include "host/core/Log.h"
#include "host/cuda/Device.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/Utils.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/IntensityMask.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "host/us/FrameGeometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace Valdoran::US::GPU {
namespace {

// Log category shared by the messages of the beamforming class; beamform's unsupported-type
// message uses an empty category instead.
char const* kBeamformingCategory = "Beamforming";

/// Whole sampling periods from the start to the end of the receive window:
/// the samples that a frame must hold for the event; 0 for a window that is
/// empty or not a number.
int recordedSamples(PulseEchoEvent::Receive const& receive) {
  // Example: a window from 10e-6 s to 60e-6 s at 40e6 Hz spans 50e-6 * 40e6 = 2000 whole periods;
  // floor drops a trailing partial period.
  double const samples = std::floor((receive.endTime - receive.startTime) * receive.samplingFrequency);
  // Written as a negated comparison so that a NaN window, whose comparisons are all false, also
  // gives 0.
  if (!(samples > 0.0)) return 0;
  // Clamps before the cast, since converting a double above the int range to int is undefined.
  return samples < static_cast<double>(std::numeric_limits<int>::max()) ? static_cast<int>(samples)
                                                                        : std::numeric_limits<int>::max();
}

// The device works in single precision, so each coordinate is narrowed from double.
float3 toFloat3(Eigen::Vector3d const& v) {
  return make_float3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

/// The element-to-channel map: entry (k, e) the channel of element k in event
/// e, -1 outside the event's receive aperture.
TypedImage<int> elementToChannelImage(FrameAcquisition const& acquisition, int elementCount) {
  auto const& events = acquisition.events();
  // One int channel; width is the element count and height is the event count, so (k, e) addresses
  // element k of event e.
  TypedImage<int> map(ImageDescriptor(PixelType::Int, {elementCount, static_cast<int>(events.size()), 1}, 1));
  for (int e = 0; e < static_cast<int>(events.size()); ++e) {
    auto const& receive = events[static_cast<std::size_t>(e)].receive;
    for (int k = 0; k < elementCount; ++k) {
      // Example: with apertureFirst 32 and apertureLast 95, element 40 reads mapping entry 8 and
      // element 10 gets -1. The index stays in range because validate requires the mapping to hold
      // exactly one entry per aperture element.
      bool const inside = receive.apertureFirst <= k && k <= receive.apertureLast;
      map.at(k, e) = inside ? receive.elementToChannelMapping[static_cast<std::size_t>(k - receive.apertureFirst)] : -1;
    }
  }
  return map;
}

/// The kernel instance for the frame's pixels, or nothing for unsupported ones.
bool sampleTypeOf(ImageDescriptor const& d, BeamformingSampleType& type) {
  // Only one- or two-channel samples have a kernel instance; any other channel count is rejected
  // before the pixel type is looked at.
  if (d.channels() < 1 || d.channels() > 2) return false;
  if (d.pixelType() == PixelType::Float)
    type = d.channels() == 2 ? BeamformingSampleType::Float2 : BeamformingSampleType::Float;
  else if (d.pixelType() == PixelType::Short)
    type = d.channels() == 2 ? BeamformingSampleType::Short2 : BeamformingSampleType::Short;
  else
    return false;
  // type is written only on success, so callers must not read it after false.
  return true;
}

// The layout's axis index selects width (0), height (1) or depth (2), matching how apertures reads
// the slow-time extent.
int extentAlong(ImageDescriptor const& d, int axis) { return d.dimensions()[axis]; }

/// Whether the beamformer type weighs by a window that the kernel reads from
/// a table. Every other weighted type, whatever its value, weighs by 1.
bool hasWindowTable(BeamformerType type) {
  // These two types are also the only ones windowWeights caches, at indices 0 and 1.
  return type == BeamformerType::HammingDas || type == BeamformerType::TukeyDas;
}

}  // namespace

/// Receive apertures of every pixel and slot for one sampling-position map,
/// with what they were computed for.
struct Beamforming::ApertureTable {
  /// The map's buffer, held so that no other buffer can take its address.
  std::shared_ptr<CUDA::DeviceBufferImage const> map;
  /// The map's bytes when it lives in host memory: a map changed in place is
  /// noticed there. Device maps are compared by buffer.
  std::vector<char> mapBytes;
  // Together with map, mapBytes, workmode, size, slots and events, the cache key that apertures
  // compares before reusing the table.
  float fNumber = 0.0f;
  Workmode workmode = Workmode::CoherentSum;
  int width = 0;
  int height = 0;
  int slots = 0;
  int events = 0;
  // One int2 aperture per output pixel and slot: width * height * slots entries.
  CUDA::DeviceVector<int2> apertures;

  // Exposes the entries as a width by height by slots buffer with a row pitch of width int2s; the
  // cast drops const only because KernelBuffer holds a mutable pointer.
  CUDA::KernelBuffer view() const {
    return CUDA::KernelBuffer{width, height, slots, const_cast<int2*>(apertures.data()),
                              static_cast<std::size_t>(width) * sizeof(int2), static_cast<int>(sizeof(int2))};
  }
};

namespace {

/// The bytes of a buffer in host memory (CPU mode), else nothing.
std::vector<char> hostBytes(CUDA::DeviceBufferImage const& buffer) {
  // With a device present nothing is copied, and the cache falls back to comparing map buffers by
  // pointer.
  if (CUDA::hasDevice()) return {};
  CUDA::KernelBuffer const view = buffer.kernelBuffer();
  auto const* first = static_cast<char const*>(view.data);
  // pitch * height * depth covers every padded row of every slice.
  return std::vector<char>(first, first + view.pitch * static_cast<std::size_t>(view.height) * view.depth);
}

bool sameBytes(std::vector<char> const& bytes, CUDA::DeviceBufferImage const& buffer) {
  // With a device the bytes are not compared, so the match rests on the buffer pointer and the
  // other key fields.
  if (CUDA::hasDevice()) return true;
  CUDA::KernelBuffer const view = buffer.kernelBuffer();
  std::size_t const size = view.pitch * static_cast<std::size_t>(view.height) * view.depth;
  // The size check comes first so memcmp never reads past a shorter copy; a size of 0 skips
  // memcmp.
  return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), view.data, size) == 0);
}

}  // namespace

std::shared_ptr<Beamforming::ApertureTable const> Beamforming::apertures(
    BeamformingParameters& p, std::shared_ptr<CUDA::DeviceBufferImage const> const& map) const {
  // The event count is the frame's extent along its slow-time axis, which frameProblem has already
  // required to equal the acquisition's.
  int const frameEvents = p.slowTimeAxis == 0 ? p.input.width : p.slowTimeAxis == 1 ? p.input.height : p.input.depth;
  // CoherentSum keeps one aperture per event for each pixel; the other workmodes keep one per
  // output slice.
  int const slots = p.workmode == Workmode::CoherentSum ? frameEvents : p.output.depth;
  auto const matches = [&](ApertureTable const& t) {
    return t.map == map && t.fNumber == p.fNumber && t.workmode == p.workmode && t.width == p.output.width &&
           t.height == p.output.height && t.slots == slots && t.events == frameEvents && sameBytes(t.mapBytes, *map);
  };
  // The lock is held while the table is built, so concurrent calls neither build it twice nor read
  // a half-built one.
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (!m_apertures || !matches(*m_apertures)) {
    // Dropped before the build so that a failed launch leaves no stale table; the next call then
    // rebuilds.
    m_apertures.reset();
    auto table = std::make_shared<ApertureTable>();
    table->map = map;
    table->mapBytes = hostBytes(*map);
    table->fNumber = p.fNumber;
    table->workmode = p.workmode;
    table->width = p.output.width;
    table->height = p.output.height;
    table->slots = slots;
    table->events = frameEvents;
    // With no slots the table stays empty and no kernel is launched.
    if (slots > 0) {
      table->apertures.resize(static_cast<std::size_t>(p.output.width) * p.output.height * slots);
      // Points the parameters at the new table so the aperture kernel writes into it.
      p.apertures = table->view();
      CUDA::Utils::LaunchSize const size = CUDA::Utils::kernelBlocks({p.output.width, p.output.height, slots});
      cudaError_t status = launchReceiveApertureKernel(size.grid, size.block, p);
      // A successful launch is followed by clearError to pick up an error the launch left pending.
      if (status == cudaSuccess) status = CUDA::Utils::clearError();
      if (CUDA::Utils::printError(status, "computing the receive apertures")) {
        // Clears the error state so that it is not reported again by a later CUDA call.
        CUDA::Utils::clearError();
        return nullptr;
      }
    }
    m_apertures = std::move(table);
  }
  // Also set on the cached path; the returned pointer keeps the table alive for the caller even if
  // another call replaces the cache.
  p.apertures = m_apertures->view();
  return m_apertures;
}

std::shared_ptr<CUDA::DeviceVector<float> const> Beamforming::windowWeights(BeamformerType type) const {
  // Types without a table get null, which beamform accepts for them and treats as failure only for
  // the two table types.
  if (!hasWindowTable(type)) return nullptr;
  std::size_t const index = type == BeamformerType::HammingDas ? 0 : 1;
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (!m_windowWeights[index]) {
    // Holds one weight for each aperture size N from 1 to the element count and each position kp
    // below N, placed by windowWeightIndex.
    std::vector<float> weights(static_cast<std::size_t>(windowWeightCount(m_elementCount)));
    for (int N = 1; N <= m_elementCount; ++N)
      for (int kp = 0; kp < N; ++kp)
        weights[static_cast<std::size_t>(windowWeightIndex(N, kp))] = windowWeight(type, kp, N);
    auto table = std::make_shared<CUDA::DeviceVector<float>>();
    table->resize(weights.size());
    // On a failed upload nothing is cached, so the next call for this type retries.
    if (CUDA::Utils::printError(table->copyFromHost(weights.data(), weights.size()), "uploading the window weights"))
      return nullptr;
    m_windowWeights[index] = std::move(table);
  }
  return m_windowWeights[index];
}

Beamforming::Beamforming(FrameAcquisition const& acquisition) {
  // The context must exist before upload allocates and copies device memory.
  CUDA::Utils::ensureContext();
  // After a failed validate, upload is skipped and m_valid is not set here.
  if (!validate(acquisition)) return;
  m_valid = upload(acquisition);
}

Beamforming::~Beamforming() = default;

bool Beamforming::validate(FrameAcquisition const& acquisition) {
  int const elements = static_cast<int>(acquisition.transducer().elementPositions().size());
  auto const& events = acquisition.events();
  // Events are indexed with int, so their count must fit; at least one element is required.
  if (events.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || elements < 1) {
    VALDORAN_LOG(Log::Error, kBeamformingCategory, "Cannot beamform an acquisition with " << elements << " elements and "
                                                                                << events.size() << " events");
    return false;
  }
  for (std::size_t e = 0; e < events.size(); ++e) {
    auto const& receive = events[e].receive;
    // Computed in long long so the difference cannot overflow. A last element one below the first
    // gives size 0, an empty aperture that then needs an empty mapping.
    long long const apertureSize = static_cast<long long>(receive.apertureLast) - receive.apertureFirst + 1;
    std::string problem;
    if (receive.apertureFirst < 0 || receive.apertureFirst >= elements || receive.apertureLast >= elements ||
        apertureSize < 0)
      problem = "its receive aperture " + std::to_string(receive.apertureFirst) + " to " +
                std::to_string(receive.apertureLast) + " does not lie inside the transducer's " +
                std::to_string(elements) + " elements";
    else if (!(std::isfinite(receive.samplingFrequency) && receive.samplingFrequency > 0.0))
      problem = fmt::format("its sampling frequency {} Hz is not a positive finite number", receive.samplingFrequency);
    else if (!std::isfinite(receive.startTime))
      problem = fmt::format("its receive start time {} s is not a finite number", receive.startTime);
    else if (!(std::isfinite(events[e].transmit.speedOfSound) && events[e].transmit.speedOfSound > 0.0))
      problem = fmt::format("its speed of sound {} mm/s is not a positive finite number",
                            events[e].transmit.speedOfSound);
    else if (int const tx = events[e].transmit.apertureFirst;
             tx == events[e].transmit.apertureLast && (tx < 0 || tx >= elements))
      // The wave of a single transmitting element starts at its position.
      problem = "its transmitting element " + std::to_string(tx) + " is not one of the transducer's " +
                std::to_string(elements) + " elements";
    else if (static_cast<long long>(receive.elementToChannelMapping.size()) != apertureSize)
      problem = "its element-to-channel mapping has " + std::to_string(receive.elementToChannelMapping.size()) +
                " entries for " + std::to_string(apertureSize) + " receive elements";
    else
      for (int channel : receive.elementToChannelMapping) {
        if (channel < 0) {
          problem = "its element-to-channel mapping holds the negative channel " + std::to_string(channel);
          break;
        }
        // The largest channel over all events, which frameProblem compares against the frame's
        // channel extent.
        m_maxChannel = std::max(m_maxChannel, channel);
      }
    if (!problem.empty()) {
      VALDORAN_LOG(Log::Error, kBeamformingCategory, "Cannot beamform event " << e << ": " << problem);
      return false;
    }
    // The longest window over all events, so a frame must hold enough samples for every event.
    m_recordedSamples = std::max(m_recordedSamples, recordedSamples(receive));
  }
  return true;
}

bool Beamforming::upload(FrameAcquisition const& acquisition) {
  m_pitch = acquisition.transducer().pitch();
  auto const& events = acquisition.events();
  m_eventCount = static_cast<int>(events.size());

  std::vector<EventInfo> const records = toEventInfos(acquisition);
  m_eventRecords.resize(records.size());
  // Errors are accumulated instead of returned early, so every upload is attempted and reported
  // before the single failure message.
  bool failed = CUDA::Utils::printError(m_eventRecords.copyFromHost(records.data(), records.size()),
                                        "uploading the event records");

  std::vector<float3> positions;
  for (auto const& position : acquisition.transducer().elementPositions()) positions.push_back(toFloat3(position));
  m_elementCount = static_cast<int>(positions.size());
  m_elementPositions.resize(positions.size());
  failed |= CUDA::Utils::printError(m_elementPositions.copyFromHost(positions.data(), positions.size()),
                                    "uploading the element positions");

  // Decided from the first two events only; an acquisition with fewer than two events is never in
  // focused mode.
  m_focusedMode = m_eventCount >= 2 && events[0].transmit.eventType == EventType::Focused &&
                  events[1].transmit.eventType == EventType::Focused;

  // With no events the element-to-channel map is not built.
  if (m_eventCount > 0) {
    TypedImage<int> const map = elementToChannelImage(acquisition, m_elementCount);
    m_elementToChannelMap = CUDA::DeviceBufferImage::convertFromMem(map);
    failed |= !m_elementToChannelMap;
  }
  // Catches errors that the earlier copies left pending.
  failed |= CUDA::Utils::printError(CUDA::Utils::clearError(), "uploading the acquisition");
  if (failed) {
    VALDORAN_LOG(Log::Error, kBeamformingCategory, "Uploading the acquisition for beamforming failed");
    return false;
  }
  return true;
}

Workmode Beamforming::workmode(bool coherentCompounding) const {
  // Focused acquisitions always beamform per scanline, whatever coherentCompounding asks for.
  if (m_focusedMode) return Workmode::PerScanline;
  return coherentCompounding ? Workmode::CoherentSum : Workmode::PerEventSlice;
}

// Returns an empty string when the frame fits, else a message for the first check it fails.
std::string Beamforming::frameProblem(SharedImage const& input, ChannelDataLayout const& layout,
                                      FrameGeometry const& geometry, SharedImage const& samplePositions) const {
  std::ostringstream problem;
  if (!m_valid) return "the acquisition could not be uploaded";
  if (!layout.isPermutation()) return "the channel-data layout is not a permutation of the three axes";
  ImageDescriptor const frame = input.descriptor();
  int const channels = extentAlong(frame, layout.channelsAxisIndex());
  int const events = extentAlong(frame, layout.slowTimeAxisIndex());
  // Every event of the acquisition is beamformed from its own slice.
  if (events != m_eventCount) {
    problem << "the frame holds " << events << " events, the acquisition " << m_eventCount;
    return problem.str();
  }
  // Samples missing at the end of the window would leave the deep pixels
  // without a value.
  int const samples = extentAlong(frame, layout.fastTimeAxisIndex());
  if (samples < m_recordedSamples) {
    problem << "the frame holds " << samples << " samples, the acquisition records " << m_recordedSamples;
    return problem.str();
  }
  // Channels are zero-based, so a largest mapped channel of 127 needs at least 128 channels.
  if (channels <= m_maxChannel) {
    problem << "the frame holds " << channels << " channels, the acquisition maps elements to channel " << m_maxChannel;
    return problem.str();
  }
  ImageDescriptor const& output = geometry.imgDescPrescan();
  // The output must share the frame's pixel type and channel count, since the kernel instance is
  // chosen from the frame's sample type alone.
  if (!output.isValid() || output.pixelType() != frame.pixelType() || output.channels() != frame.channels()) {
    problem << "the prescan descriptor " << output.toString() << " does not have the frame's pixel type and channels";
    return problem.str();
  }
  if (auto const size = ImageSizeLimits::problem(output.width(), output.height(), output.slices(), output.channels()))
    return "the output cannot be created: " + *size;
  ImageDescriptor const map = samplePositions.descriptor();
  // Example with 3 events: a map with 1 slice is shared by all events and 3 or more slices are
  // accepted, but 2 slices are rejected.
  if (map.pixelType() != PixelType::Float || map.channels() < 2 || map.width() < output.width() ||
      map.height() < output.height() || (map.slices() != 1 && map.slices() < events)) {
    problem << "the sampling-position map " << map.toString() << " does not cover the output "
            << output.toString() << " for " << events << " events";
    return problem.str();
  }
  return {};
}

std::shared_ptr<SharedImage> Beamforming::beamform(SharedImage const& input, ChannelDataLayout const& layout,
                                                   FrameGeometry const& geometry, SharedImage const& samplePositions,
                                                   double fNumber, double outputValueScaling,
                                                   BeamformerType beamformerType, bool coherentCompounding) const {
  ImageDescriptor const frame = input.descriptor();
  BeamformingSampleType sampleType;
  // Checked before the context is made, so an unsupported frame fails without touching the device.
  if (!sampleTypeOf(frame, sampleType)) {
    VALDORAN_LOG(Log::Error, "", "Unsupported input data type for beamforming.");
    return nullptr;
  }
  CUDA::Utils::ensureContext();
  if (std::string const problem = frameProblem(input, layout, geometry, samplePositions); !problem.empty()) {
    VALDORAN_LOG(Log::Error, kBeamformingCategory, "Cannot beamform the frame: " << problem);
    return nullptr;
  }

  // Both images must already have device buffers; nothing is uploaded here.
  auto const inputBuffer = input.sharedCustom<CUDA::DeviceBufferImage>();
  auto const mapBuffer = samplePositions.sharedCustom<CUDA::DeviceBufferImage>();
  if (!inputBuffer || !mapBuffer) {
    VALDORAN_LOG(Log::Error, kBeamformingCategory, "Cannot beamform the frame: no device buffer of the "
                                            << (inputBuffer ? "sampling-position map" : "channel data"));
    return nullptr;
  }
  auto output = std::make_shared<CUDA::DeviceBufferImage>(geometry.imgDescPrescan());

  // Value-initialised so any field not set below is zero.
  BeamformingParameters p{};
  p.input = inputBuffer->kernelBuffer();
  p.samplePositions = mapBuffer->kernelBuffer();
  p.output = output->kernelBuffer();
  p.events = m_eventRecords.data();
  p.elementPositions = m_elementPositions.data();
  p.elementCount = m_elementCount;
  p.elementToChannelMap = m_elementToChannelMap->kernelBuffer();
  p.fNumber = static_cast<float>(fNumber);
  p.outputValueScaling = static_cast<float>(outputValueScaling);
  p.pitch = static_cast<float>(m_pitch);
  p.beamformerType = beamformerType;
  p.workmode = workmode(coherentCompounding);
  p.channelsAxis = layout.channelsAxisIndex();
  p.fastTimeAxis = layout.fastTimeAxisIndex();
  p.slowTimeAxis = layout.slowTimeAxisIndex();

  // Both start empty so that only the caches below fill them.
  p.apertures = CUDA::KernelBuffer{};
  p.windowWeights = nullptr;
  std::shared_ptr<CUDA::DeviceVector<float> const> const weights = windowWeights(beamformerType);
  if (weights) p.windowWeights = weights->data();
  std::shared_ptr<ApertureTable const> const table = apertures(p, mapBuffer);
  // Fails when the aperture table could not be built, or when a table-weighted type lacks its
  // uploaded weights.
  if (!table || (hasWindowTable(beamformerType) && !weights)) {
    VALDORAN_LOG(Log::Error, kBeamformingCategory, "Beamforming the frame failed");
    return nullptr;
  }

  // Blocks are sized over the output's three dimensions, one thread per output pixel.
  CUDA::Utils::LaunchSize const size = CUDA::Utils::kernelBlocks(output->descriptor().dimensions());
  cudaError_t status = launchBeamformingKernel(sampleType, size.grid, size.block, p);
  // A successful launch is followed by clearError to pick up a pending error.
  if (status == cudaSuccess) status = CUDA::Utils::clearError();
  if (CUDA::Utils::printError(status, "launching the beamforming kernel")) {
    CUDA::Utils::clearError();
    VALDORAN_LOG(Log::Error, kBeamformingCategory, "Beamforming the frame failed");
    return nullptr;
  }

  // Keeps the input's attributes but none of its pixel data, which the output buffer then
  // replaces.
  std::shared_ptr<SharedImage> result = input.clone(SharedImage::AttributesOnly);
  result->assign(std::shared_ptr<Image>(output));
  // Invalid pixels are NaN for float output and -32768, the lowest short, for short output.
  float const invalid = frame.pixelType() == PixelType::Float ? std::numeric_limits<float>::quiet_NaN() : -32768.0f;
  result->setMask(std::make_shared<IntensityMask>(output->descriptor().pixelType(), invalid));
  return result;
}

}  // namespace Valdoran::US::GPU
