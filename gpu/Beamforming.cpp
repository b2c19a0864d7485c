#include "gpu/Beamforming.h"

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "gpu/BeamformingKernel.h"
#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/Utils.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/IntensityMask.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "host/us/FrameGeometry.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace Valdoran::US::GPU {
namespace {

char const* kCategory = "Beamforming";

float3 toFloat3(Eigen::Vector3d const& v) {
  return make_float3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

/// The element-to-channel map: entry (k, e) the channel of element k in event
/// e, -1 outside the event's receive aperture.
TypedImage<int> elementToChannelImage(FrameAcquisition const& acquisition, int elementCount) {
  auto const& events = acquisition.events();
  TypedImage<int> map(ImageDescriptor(PixelType::Int, {elementCount, static_cast<int>(events.size()), 1}, 1));
  for (int e = 0; e < static_cast<int>(events.size()); ++e) {
    auto const& receive = events[static_cast<std::size_t>(e)].receive;
    for (int k = 0; k < elementCount; ++k) {
      bool const inside = receive.apertureFirst <= k && k <= receive.apertureLast;
      map.at(k, e) = inside ? receive.elementToChannelMapping[static_cast<std::size_t>(k - receive.apertureFirst)] : -1;
    }
  }
  return map;
}

/// The kernel instance for the frame's pixels, or nothing for unsupported ones.
bool sampleTypeOf(ImageDescriptor const& d, BeamformingSampleType& type) {
  if (d.channels() < 1 || d.channels() > 2) return false;
  if (d.pixelType() == PixelType::Float)
    type = d.channels() == 2 ? BeamformingSampleType::Float2 : BeamformingSampleType::Float;
  else if (d.pixelType() == PixelType::Short)
    type = d.channels() == 2 ? BeamformingSampleType::Short2 : BeamformingSampleType::Short;
  else
    return false;
  return true;
}

int extentAlong(ImageDescriptor const& d, int axis) { return d.dimensions()[axis]; }

}  // namespace

Beamforming::Beamforming(FrameAcquisition const& acquisition) {
  CUDA::Utils::ensureContext();
  if (!validate(acquisition)) return;
  m_valid = upload(acquisition);
}

Beamforming::~Beamforming() = default;

bool Beamforming::validate(FrameAcquisition const& acquisition) {
  int const elements = static_cast<int>(acquisition.transducer().elementPositions().size());
  auto const& events = acquisition.events();
  if (events.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || elements < 1) {
    VALDORAN_LOG(Log::Error, kCategory, "Cannot beamform an acquisition with " << elements << " elements and "
                                                                                << events.size() << " events");
    return false;
  }
  for (std::size_t e = 0; e < events.size(); ++e) {
    auto const& receive = events[e].receive;
    long long const apertureSize = static_cast<long long>(receive.apertureLast) - receive.apertureFirst + 1;
    std::string problem;
    if (receive.apertureFirst < 0 || receive.apertureFirst >= elements || receive.apertureLast >= elements ||
        apertureSize < 0)
      problem = "its receive aperture " + std::to_string(receive.apertureFirst) + " to " +
                std::to_string(receive.apertureLast) + " does not lie inside the transducer's " +
                std::to_string(elements) + " elements";
    else if (!(std::isfinite(receive.samplingFrequency) && receive.samplingFrequency > 0.0))
      problem = fmt::format("its sampling frequency {} Hz is not a positive finite number", receive.samplingFrequency);
    else if (!(std::isfinite(events[e].transmit.speedOfSound) && events[e].transmit.speedOfSound > 0.0))
      problem = fmt::format("its speed of sound {} mm/s is not a positive finite number",
                            events[e].transmit.speedOfSound);
    else if (static_cast<long long>(receive.elementToChannelMapping.size()) != apertureSize)
      problem = "its element-to-channel mapping has " + std::to_string(receive.elementToChannelMapping.size()) +
                " entries for " + std::to_string(apertureSize) + " receive elements";
    else
      for (int channel : receive.elementToChannelMapping) {
        if (channel < 0) {
          problem = "its element-to-channel mapping holds the negative channel " + std::to_string(channel);
          break;
        }
        m_maxChannel = std::max(m_maxChannel, channel);
      }
    if (!problem.empty()) {
      VALDORAN_LOG(Log::Error, kCategory, "Cannot beamform event " << e << ": " << problem);
      return false;
    }
  }
  return true;
}

bool Beamforming::upload(FrameAcquisition const& acquisition) {
  m_pitch = acquisition.transducer().pitch();
  auto const& events = acquisition.events();
  m_eventCount = static_cast<int>(events.size());

  std::vector<EventInfo> records;
  records.reserve(events.size());
  for (auto const& event : events) records.push_back(toEventInfo(event));
  m_eventRecords.resize(records.size());
  bool failed = CUDA::Utils::printError(m_eventRecords.copyFromHost(records.data(), records.size()),
                                        "uploading the event records");

  std::vector<float3> positions;
  for (auto const& position : acquisition.transducer().elementPositions()) positions.push_back(toFloat3(position));
  m_elementCount = static_cast<int>(positions.size());
  m_elementPositions.resize(positions.size());
  failed |= CUDA::Utils::printError(m_elementPositions.copyFromHost(positions.data(), positions.size()),
                                    "uploading the element positions");

  m_focusedMode = m_eventCount >= 2 && events[0].transmit.eventType == EventType::Focused &&
                  events[1].transmit.eventType == EventType::Focused;

  if (m_eventCount > 0) {
    TypedImage<int> const map = elementToChannelImage(acquisition, m_elementCount);
    m_elementToChannelMap = CUDA::DeviceBufferImage::convertFromMem(map);
    failed |= !m_elementToChannelMap;
  }
  failed |= CUDA::Utils::printError(CUDA::Utils::clearError(), "uploading the acquisition");
  if (failed) {
    VALDORAN_LOG(Log::Error, kCategory, "Uploading the acquisition for beamforming failed");
    return false;
  }
  return true;
}

Workmode Beamforming::workmode(bool coherentCompounding) const {
  if (m_focusedMode) return Workmode::PerScanline;
  return coherentCompounding ? Workmode::CoherentSum : Workmode::PerEventSlice;
}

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
  if (channels <= m_maxChannel) {
    problem << "the frame holds " << channels << " channels, the acquisition maps elements to channel " << m_maxChannel;
    return problem.str();
  }
  ImageDescriptor const& output = geometry.imgDescPrescan();
  if (!output.isValid() || output.pixelType() != frame.pixelType() || output.channels() != frame.channels()) {
    problem << "the prescan descriptor " << output.toString() << " does not have the frame's pixel type and channels";
    return problem.str();
  }
  if (auto const size = ImageSizeLimits::problem(output.width(), output.height(), output.slices(), output.channels()))
    return "the output cannot be created: " + *size;
  ImageDescriptor const map = samplePositions.descriptor();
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
  if (!sampleTypeOf(frame, sampleType)) {
    VALDORAN_LOG(Log::Error, "", "Unsupported input data type for beamforming.");
    return nullptr;
  }
  CUDA::Utils::ensureContext();
  if (std::string const problem = frameProblem(input, layout, geometry, samplePositions); !problem.empty()) {
    VALDORAN_LOG(Log::Error, kCategory, "Cannot beamform the frame: " << problem);
    return nullptr;
  }

  auto const inputBuffer = input.sharedCustom<CUDA::DeviceBufferImage>();
  auto const mapBuffer = samplePositions.sharedCustom<CUDA::DeviceBufferImage>();
  if (!inputBuffer || !mapBuffer) {
    VALDORAN_LOG(Log::Error, kCategory, "Cannot beamform the frame: no device buffer of the "
                                            << (inputBuffer ? "sampling-position map" : "channel data"));
    return nullptr;
  }
  auto output = std::make_shared<CUDA::DeviceBufferImage>(geometry.imgDescPrescan());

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

  CUDA::Utils::LaunchSize const size = CUDA::Utils::kernelBlocks(output->descriptor().dimensions());
  cudaError_t status = launchBeamformingKernel(sampleType, size.grid, size.block, p);
  if (status == cudaSuccess) status = CUDA::Utils::clearError();
  if (CUDA::Utils::printError(status, "launching the beamforming kernel")) {
    CUDA::Utils::clearError();
    VALDORAN_LOG(Log::Error, kCategory, "Beamforming the frame failed");
    return nullptr;
  }

  std::shared_ptr<SharedImage> result = input.clone(SharedImage::AttributesOnly);
  result->assign(std::shared_ptr<Image>(output));
  float const invalid = frame.pixelType() == PixelType::Float ? std::numeric_limits<float>::quiet_NaN() : -32768.0f;
  result->setMask(std::make_shared<IntensityMask>(output->descriptor().pixelType(), invalid));
  return result;
}

}  // namespace Valdoran::US::GPU
