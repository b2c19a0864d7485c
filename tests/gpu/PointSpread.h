#pragma once

// The point spread of beamformed images, and the beamforming kernel's
// per-thread work run directly on the CPU, for tests that compare the images
// of one scene beamformed in different ways.

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "acquisition/Transducer.h"
#include "gpu/BeamformingKernel.cuh"
#include "gpu/EventInfo.h"
#include "host/cuda/CpuIsa.h"
#include "host/cuda/KernelBlocks.h"
#include "host/cuda/HostLaunch.h"
#include "host/image/MemImage.h"
#include "host/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace Valdoran::US::GPU::Testing {

/// |value| of pixel (x, y) of a real or IQ image.
inline double magnitudeAt(MemImage const& image, int x, int y) {
  double const re = image.valueAsDouble(x, y, 0, 0);
  double const im = image.descriptor().channels() > 1 ? image.valueAsDouble(x, y, 0, 1) : 0.0;
  return std::hypot(re, im);
}

/// Where a point spread peaks, how high, and how many pixels of its row
/// (lateral) and column (axial) through the peak reach half the peak without
/// a gap.
struct PointSpread {
  int x = -1;
  int y = -1;
  double peak = 0.0;
  int lateralWidth = 0;
  int axialWidth = 0;
};

inline std::ostream& operator<<(std::ostream& out, PointSpread const& s) {
  return out << "peak " << s.peak << " at (" << s.x << ", " << s.y << "), widths " << s.lateralWidth
             << " lateral, " << s.axialWidth << " axial";
}

/// The point spread around (x0, y0): its peak within `radius` pixels.
inline PointSpread pointSpread(MemImage const& image, int x0, int y0, int radius) {
  int const width = image.descriptor().width();
  int const height = image.descriptor().height();
  PointSpread s;
  for (int y = std::max(0, y0 - radius); y <= std::min(height - 1, y0 + radius); ++y)
    for (int x = std::max(0, x0 - radius); x <= std::min(width - 1, x0 + radius); ++x)
      if (double const m = magnitudeAt(image, x, y); m > s.peak) {
        s.peak = m;
        s.x = x;
        s.y = y;
      }
  if (s.x < 0) return s;
  auto above = [&](int x, int y) { return magnitudeAt(image, x, y) >= 0.5 * s.peak; };
  for (int x = s.x; x >= 0 && above(x, s.y); --x) ++s.lateralWidth;
  for (int x = s.x + 1; x < width && above(x, s.y); ++x) ++s.lateralWidth;
  for (int y = s.y; y >= 0 && above(s.x, y); --y) ++s.axialWidth;
  for (int y = s.y + 1; y < height && above(s.x, y); ++y) ++s.axialWidth;
  return s;
}

/// The instruction sets whose CPU instances this build and processor run,
/// each once (a sanitizer build has the baseline only).
inline std::vector<CUDA::CpuIsa> cpuInstances() {
  std::vector<CUDA::CpuIsa> found;
  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    if (std::find(found.begin(), found.end(), CUDA::cpuIsa()) == found.end()) found.push_back(CUDA::cpuIsa());
  }
  return found;
}

/// A kernel view of an image in host memory.
inline CUDA::KernelBuffer hostView(MemImage& image) {
  ImageDescriptor const& d = image.descriptor();
  CUDA::KernelBuffer view;
  view.width = d.width();
  view.height = d.height();
  view.depth = d.slices();
  view.data = image.data();
  view.elementSize = static_cast<int>(d.typeSize()) * d.channels();
  view.pitch = static_cast<std::size_t>(view.elementSize) * d.width();
  return view;
}

/// Host copies of everything the beamforming kernel reads (the frame, the
/// sampling positions, the element-to-channel map, the event records and the
/// element positions) and an output image, with the kernel's parameters
/// viewing them: for running its per-thread work directly on the CPU.
struct HostBeamformingInputs {
  HostBeamformingInputs(std::vector<EventInfo> eventRecords, Transducer const& transducer, MemImage const& frame,
                        MemImage const& samplePositions, MemImage const& elementToChannelMap,
                        ImageDescriptor const& outputDescriptor)
      : records(std::move(eventRecords)),
        input(frame.clone()),
        map(samplePositions.clone()),
        channelMap(elementToChannelMap.clone()),
        output(MemImage::create(outputDescriptor)) {
    for (auto const& p : transducer.elementPositions())
      positions.push_back(make_float3(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
    parameters.input = hostView(*input);
    parameters.samplePositions = hostView(*map);
    parameters.output = hostView(*output);
    parameters.events = records.data();
    parameters.elementPositions = positions.data();
    parameters.elementCount = static_cast<int>(positions.size());
    parameters.elementToChannelMap = hostView(*channelMap);
    parameters.pitch = static_cast<float>(transducer.pitch());
    ChannelDataLayout const layout;
    parameters.channelsAxis = layout.channelsAxisIndex();
    parameters.fastTimeAxis = layout.fastTimeAxisIndex();
    parameters.slowTimeAxis = layout.slowTimeAxisIndex();
  }
  HostBeamformingInputs(HostBeamformingInputs const&) = delete;
  HostBeamformingInputs& operator=(HostBeamformingInputs const&) = delete;

  /// Runs `voxelWork(voxel)` for every voxel of the output on the CPU.
  template <typename VoxelWork>
  cudaError_t run(VoxelWork const& voxelWork) const {
    auto const size = CUDA::Utils::kernelBlocks(output->descriptor().dimensions());
    return CUDA::runOnHost(size.grid, size.block, voxelWork);
  }

  std::vector<EventInfo> records;
  std::vector<float3> positions;
  std::unique_ptr<MemImage> input;
  std::unique_ptr<MemImage> map;
  std::unique_ptr<MemImage> channelMap;
  std::shared_ptr<MemImage> output;
  /// Views of the copies above, the default layout and the transducer's
  /// pitch; the caller sets the rest (f-number, scaling, type, work mode).
  BeamformingParameters parameters{};
};

/// The coherently compounded image of `frame` (float IQ data of `acquisition`
/// in the default layout) over the float map `samplePositions`, formed by
/// the kernel's per-thread work on the CPU from records made by
/// `toEventInfos` alone: no upload of the GPU beamformer takes part.
inline std::shared_ptr<MemImage> beamformIqOnHost(FrameAcquisition const& acquisition, MemImage const& frame,
                                                  MemImage const& samplePositions, double fNumber) {
  auto const& events = acquisition.events();
  std::vector<EventInfo> records = toEventInfos(acquisition);
  int const elements = acquisition.transducer().numElements();
  TypedImage<int> channels(ImageDescriptor(PixelType::Int, {elements, static_cast<int>(events.size()), 1}, 1));
  for (int e = 0; e < static_cast<int>(events.size()); ++e)
    for (int k = 0; k < elements; ++k) {
      auto const& receive = events[static_cast<std::size_t>(e)].receive;
      bool const inside = receive.apertureFirst <= k && k <= receive.apertureLast;
      channels.at(k, e) =
          inside ? receive.elementToChannelMapping[static_cast<std::size_t>(k - receive.apertureFirst)] : -1;
    }
  ImageDescriptor const& m = samplePositions.descriptor();
  HostBeamformingInputs inputs(std::move(records), acquisition.transducer(), frame, samplePositions, channels,
                               ImageDescriptor(PixelType::Float, {m.width(), m.height(), 1}, 2));
  BeamformingParameters p = inputs.parameters;
  p.fNumber = static_cast<float>(fNumber);
  p.outputValueScaling = 1.0f;
  p.beamformerType = BeamformerType::UnweightedDas;
  p.workmode = Workmode::CoherentSum;
  if (inputs.run([&](uint3 voxel) { beamformVoxel<float2>(voxel, p); }) != cudaSuccess) return nullptr;
  return inputs.output;
}

}  // namespace Valdoran::US::GPU::Testing
