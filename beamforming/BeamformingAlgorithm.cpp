/*
 * Beamforms channel-data frames on the GPU, with state cached across frames. compute copies the
 * input set without its images and passes each frame, with the components from frameComponents, to
 * processFrames. processImage reads the parameters and cached state under the mutex, rebuilding
 * the GPU beamformer when the frame's FrameAcquisition differs from the cached one. It then checks
 * output size, geometry and regions without the lock, builds or reuses the sampling-position map,
 * beamforms, and stores the map back under the lock. Each refusal logs and returns a null image
 * with an empty component list.
 */
#include "BeamformingAlgorithm.h"

#include "SamplingPositionMap.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "gpu/Beamforming.h"
#include "host/algorithm/Progress.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/image/ImageSizeLimits.h"
#include "host/cuda/DeviceBufferPool.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>

namespace Valdoran::US {
namespace {

char const* const kBeamformingAlgorithmCategory = "BeamformingAlgorithm";
// The tolerance for geometry comparisons and for how far a region vertex may lie off an
// acquisition scan line.
constexpr double kTolerance = 1e-7;

/// Logs why a frame is refused (the message is built only when errors are
/// logged) and returns the failure result: a null image and an empty list.
#define VALDORAN_BEAMFORMING_REFUSE(expr)        \
  do {                                           \
    VALDORAN_LOG(Log::Error, kBeamformingAlgorithmCategory, expr);   \
    return {nullptr, DataComponentList{}};       \
  } while (false)

bool isSupportedPixelType(PixelType type) { return type == PixelType::Short || type == PixelType::Float; }

// Matches the exact dynamic type through typeid, so a component of a derived type does not match
// its base type.
bool hasComponentOfType(DataComponentList const& list, std::type_info const& type) {
  for (DataComponentBase const* c : list.components())
    if (typeid(*c) == type) return true;
  return false;
}

/// Both vertices of `candidate` lie on the segment of `line` (within the tolerance).
bool liesOnLine(Geometry::Polygon2D const& candidate, Geometry::Polygon2D const& line) {
  // Only two-point regions, that is scan lines, can match.
  if (candidate.size() != 2 || line.size() != 2) return false;
  Eigen::Vector2d const a = line.points()[0];
  Eigen::Vector2d const b = line.points()[1];
  double const length = (b - a).norm();
  Eigen::Vector2d const u = (b - a) / length;
  for (Eigen::Vector2d const& p : candidate.points()) {
    Eigen::Vector2d const d = p - a;
    double const along = d.dot(u);
    // Checks the perpendicular distance first, then the position along the segment. The tolerance
    // applies at both ends, so a vertex just past an end still counts.
    if ((d - along * u).norm() > kTolerance) return false;
    if (along < -kTolerance || along > length + kTolerance) return false;
  }
  return true;
}

/// In focused mode a region override may only shorten or lengthen the
/// acquisition's scan lines; an acquisition without regions has no lines.
bool overrideOnlyChangesDepth(BeamformingRois const& override, BeamformingRois const* acquisition) {
  // Regions are compared pairwise by index, so an override must keep the acquisition's count and
  // order.
  if (!acquisition || override.size() != acquisition->size()) return false;
  for (int i = 0; i < override.size(); ++i)
    if (!liesOnLine(override.roi(i), acquisition->roi(i))) return false;
  return true;
}

bool sameRegions(BeamformingRois const* a, BeamformingRois const* b) {
  // Two absent region sets match; a present set never matches an absent one.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

/// True when `map` was built for this prescan geometry and these regions.
bool fits(SamplingPositionMap const& map, FrameGeometry const& prescan, BeamformingRois const* regions) {
  if (!map.geometry || !map.samplePositions) return false;
  if (!sameRegions(map.regions.get(), regions)) return false;
  // The geometry is compared within the tolerance, but both image descriptors must match exactly
  // (tolerance 0). Any change in output size or sample spacing therefore rebuilds the map.
  return map.geometry->isApprox(prescan, false, kTolerance) && map.geometry->imgDesc().isApprox(prescan.imgDesc(), 0) &&
         map.geometry->imgDescPrescan().isApprox(prescan.imgDescPrescan(), 0);
}

}  // namespace

struct BeamformingAlgorithm::Impl {
  /// Output images of consecutive frames reuse each other's device memory.
  CUDA::DeviceBufferPool::ActivationGuard activationGuard;
  int numEvents = 0;
  bool focusedMode = false;
  std::shared_ptr<GPU::Beamforming> beamformer;
  std::optional<SamplingPositionMap> samplingPositionMap;
  std::optional<FrameAcquisition> cachedFrameAcquisition;
  std::mutex mutex;
};

BeamformingAlgorithm::BeamformingAlgorithm(SharedImageSet const* input)
    : m_input(input), m_impl(std::make_unique<Impl>()) {
  fNumber.setAttribute("min", "0.1");
  fNumber.setAttribute("max", "4");
  fNumber.setAttribute("step", "0.1");
  outputValueScaling.setAttribute("min", "0");
  outputValueScaling.setAttribute("max", "10");
  outputValueScaling.setAttribute("step", "0.01");
  beamformerType.setType(Properties::ChoiceType);
  beamformerType.setAttribute(
      "values",
      "Unweighted Das, Hamming Das, Tukey Das, Debug: Aperture Size, Debug: Aperture Start, Debug: ApertureEnd");
}

BeamformingAlgorithm::~BeamformingAlgorithm() = default;

// Exactly one volume stream takes precedence and gets a stream executor. Otherwise the data must
// hold exactly one non-empty channel-data set of kind 1 to 4 with 1 or 2 channels. A null a only
// reports whether the data is compatible.
bool BeamformingAlgorithm::createCompatible(DataList const& data, Algorithm** a) {
  std::vector<SharedImageSet*> const sets = data.getImages(0, ChannelDataModality);
  std::vector<ImageStream*> streams;
  for (Data* item : data)
    if (item && item->kind() == ImageStream::KindVolume)
      if (auto* stream = dynamic_cast<ImageStream*>(item)) streams.push_back(stream);

  if (streams.size() == 1) {
    if (a) {
      auto executor = std::make_unique<StreamAlgorithmExecutor>(*streams.front(), nullptr);
      executor->forceBlocking.setValue(false);
      executor->queueSize.setValue(1);
      executor->setStreamAlgorithmName("Beamforming");
      *a = executor.release();
    }
    return true;
  }

  if (sets.size() != 1) return false;
  SharedImageSet& set = *sets.front();
  if (set.kind() < 1 || set.kind() > 4 || set.empty()) return false;
  int const channels = set.get(0)->descriptor().channels();
  if (channels < 1 || channels > 2 || !isChannelData(set, -1)) return false;
  if (a) *a = new BeamformingAlgorithm(&set);
  return true;
}

void BeamformingAlgorithm::compute() {
  // The status starts as Error, so any path that ends before the final setStatus reports failure.
  setStatus(Error);
  if (!m_input) {
    VALDORAN_LOG(Log::Error, kBeamformingAlgorithmCategory, "No input to beamform");
    setStatus(NoInput);
    return;
  }
  // Copies the set without its images and per-frame components. processFrames fills these in as it
  // works through the frames.
  m_output = m_input->clone(SharedImageSet::NoImages | SharedImageSet::NoElementwiseComponents);
  int const status = processFrames(*m_input, m_output,
                                   {progress(), "Beamforming", kBeamformingAlgorithmCategory, "Error while beamforming image ",
                                    [this](std::size_t frame) { return frameComponents(frame); }});
  // Modality and the topDown flag are set only when every frame succeeded.
  if (status == Success) {
    m_output->setModality(m_input->modality());
    m_output->properties().setParam("topDown", true);
  }
  setStatus(status);
}

DataComponentList BeamformingAlgorithm::frameComponents(std::size_t frame) const {
  DataComponentList list = m_input->elementwiseComponents().components(frame);
  // The frame's own components describe it best; the set's fill in only what
  // the frame does not say.
  for (DataComponentBase const* component : m_input->components().components()) {
    // A set-level component is skipped when a component of exactly its type is already in the
    // frame's list.
    if (hasComponentOfType(list, typeid(*component))) continue;
    // Cloned because the list is handed out while the set keeps its own components.
    std::unique_ptr<DataComponentBase> copy = component->clone();
    list.add(copy);
  }
  return list;
}

OwningDataList BeamformingAlgorithm::takeOutput() {
  OwningDataList list;
  // Ownership moves to the caller, so a second call returns an empty list.
  if (m_output) list.add(std::move(m_output));
  return list;
}

void BeamformingAlgorithm::updateCacheFromFrameAcquisition(FrameAcquisition const& acquisition) const {
  // Each changed acquisition builds a new beamformer that replaces the shared pointer. Frames that
  // already copied the old pointer go on using it.
  auto beamformer = std::make_shared<GPU::Beamforming>(acquisition);
  m_impl->beamformer = std::move(beamformer);
  auto const& events = acquisition.events();
  m_impl->numEvents = static_cast<int>(events.size());
  // Only the first two events are checked. A single event, or a non-focused event among the first
  // two, leaves the frame in non-focused mode.
  m_impl->focusedMode = events.size() > 1 && events[0].transmit.eventType == EventType::Focused &&
                        events[1].transmit.eventType == EventType::Focused;
}

BeamformingAlgorithm::Result BeamformingAlgorithm::processImage(SharedImage const& image,
                                                                DataComponentList const& components) const {
  if (!isChannelData(components)) VALDORAN_BEAMFORMING_REFUSE("Input data is not channel data");
  ImageDescriptor const input = image.descriptor();
  if (!isSupportedPixelType(input.pixelType()))
    VALDORAN_BEAMFORMING_REFUSE("Unsupported input type: " << input.toString());
  FrameAcquisition const& acquisition = *getFrameAcquisition(components);

  // What this frame works with, taken under the lock.
  double fNumberValue, scaling;
  bool coherent;
  Eigen::Vector2i size;
  BeamformerType type;
  int numEvents;
  bool focused;
  std::optional<SamplingPositionMap> map;
  std::shared_ptr<GPU::Beamforming> beamformer;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Compared by value, so an equal acquisition held in another object keeps the cached
    // beamformer.
    if (!m_impl->cachedFrameAcquisition || *m_impl->cachedFrameAcquisition != acquisition) {
      updateCacheFromFrameAcquisition(acquisition);
      m_impl->cachedFrameAcquisition = acquisition;
    }
    fNumberValue = fNumber.value();
    coherent = coherentCompounding.value();
    size = outputSize.value();
    scaling = outputValueScaling.value();
    type = beamformerType.value();
    numEvents = m_impl->numEvents;
    focused = m_impl->focusedMode;
    // Local copies of the map and of the beamformer pointer let the rest of the frame run without
    // the lock while other frames update the cache.
    map = m_impl->samplingPositionMap;
    beamformer = m_impl->beamformer;
  }

  // The negated form also refuses NaN, which fails every comparison.
  if (!(std::isfinite(fNumberValue) && fNumberValue > 0.0))
    VALDORAN_BEAMFORMING_REFUSE("Invalid fNumber " << fNumberValue << ": it must be a positive finite number");

  // Output shape.
  if (size.y() < 2 || (!focused && size.x() < 1))
    VALDORAN_BEAMFORMING_REFUSE("Invalid outputSize (" << size.x() << ", " << size.y()
                                                       << "): at least 1 line and 2 samples per line are required");
  // In focused mode there is one output line per event and outputSize.x is ignored, which is why
  // the check above tests x only outside focused mode.
  int lines = focused ? numEvents : size.x();
  int const samples = size.y();
  // Incoherent non-focused output keeps one slice per event; coherent or focused output has a
  // single slice.
  int const slices = !focused && !coherent ? numEvents : 1;

  // Geometry.
  DataComponentList list = components;
  FrameGeometry const* acquisitionGeometry = acquisition.frameGeometry()->frameGeometry();
  auto const* geometryOverride = list.get<FrameGeometryMetadata>();
  FrameGeometry const* overrideGeometry = geometryOverride ? geometryOverride->frameGeometry() : nullptr;
  std::unique_ptr<FrameGeometry> prescan;
  if (overrideGeometry) {
    if (focused) {
      if (!acquisitionGeometry)
        VALDORAN_BEAMFORMING_REFUSE(
            "In focused mode, a frame geometry override needs the frame geometry of the FrameAcquisition");
      // A focused override is checked by giving the acquisition's geometry the override's depth
      // and requiring the two to match within the tolerance.
      std::unique_ptr<FrameGeometry> deepened = acquisitionGeometry->clone();
      deepened->setDepth(overrideGeometry->depth());
      if (!overrideGeometry->isApprox(*deepened, false, kTolerance))
        VALDORAN_BEAMFORMING_REFUSE("In focused mode, a frame geometry override must only change the depth");
    }
    prescan = overrideGeometry->clone();
  } else if (acquisitionGeometry) {
    prescan = acquisitionGeometry->clone();
  } else {
    VALDORAN_BEAMFORMING_REFUSE(
        "The frame has no frame geometry: neither its FrameAcquisition nor a FrameGeometryMetadata component holds "
        "one");
  }

  // Regions of interest.
  BeamformingRois const* regionOverride = list.get<BeamformingRois>();
  // A region override in the frame's components replaces the acquisition's regions.
  BeamformingRois const* regions = regionOverride ? regionOverride : acquisition.rois();
  if (focused && regionOverride && !overrideOnlyChangesDepth(*regionOverride, acquisition.rois()))
    VALDORAN_BEAMFORMING_REFUSE("In focused mode, a ROI override must only change the depth");
  if (regions && regions->size() != numEvents)
    VALDORAN_BEAMFORMING_REFUSE("Number of ROIs in the BeamformingRois DataComponent does not match number of events");
  // A scan-line map holds one column per line: the output has no more lines.
  if (regions && regions->size() > 0 && regions->roi(0).size() == 2) lines = std::min(lines, regions->size());
  // Refused before the map or the image is allocated.
  if (auto const problem = ImageSizeLimits::problem(lines, samples, slices, input.channels()))
    VALDORAN_BEAMFORMING_REFUSE("The beamformed image for outputSize (" << size.x() << ", " << size.y() << ") and "
                                                                          << numEvents << " events cannot be created: "
                                                                          << *problem);

  // Prescan descriptor and geometry.
  ImageDescriptor descriptor(input.pixelType(), {lines, samples, slices}, input.channels());
  // Sample j sits at the centre (j + 0.5) / samples of the depth.
  descriptor.setSpacing({1.0, prescan->depth() / samples, 1.0}, false);
  // The prescan geometry now carries this frame's descriptor, so fits compares the cached map
  // against it and the output's FrameGeometryMetadata holds it. With a depth of 40 and 512
  // samples, the spacing is 40 / 512 = 0.078125.
  prescan->setImgDescPrescan(descriptor);

  // Sampling-position map.
  if (!map || !fits(*map, *prescan, regions)) {
    // Building the map can throw; the exception is logged and the frame refused. Geometry and
    // regions are copied into shared pointers, so the map keeps its own copies whatever later
    // frames do.
    try {
      std::shared_ptr<FrameGeometry const> geometry = prescan->clone();
      std::shared_ptr<BeamformingRois const> mapRegions;
      if (regions) mapRegions = std::make_shared<BeamformingRois const>(*regions);
      map.emplace(std::move(geometry), std::move(mapRegions));
    } catch (std::exception const& e) {
      VALDORAN_BEAMFORMING_REFUSE("Failed to create sampling position map: " << e.what());
    }
  }

  // Channel-data layout.
  ChannelDataLayout layout;
  // A layout in the frame is used and then removed from the output components. Without one, the
  // default layout is used.
  if (auto const* given = list.get<ChannelDataLayout>()) {
    layout = *given;
    list.erase<ChannelDataLayout>();
  }

  // Runs without the lock, on the beamformer and map copied above.
  std::shared_ptr<SharedImage> result = beamformer->beamform(image, layout, *prescan, *map->samplePositions,
                                                             fNumberValue, scaling, type, coherent);

  // The output components carry the prescan geometry actually used and the acquisition's
  // ultrasound metadata.
  list.add(std::make_unique<FrameGeometryMetadata>(std::move(prescan)));
  list.add(std::make_unique<UltrasoundMetadata>(*acquisition.ultrasoundMetadata()));

  {
    // The map is stored even when beamforming gave no image, so the next frame can reuse it. When
    // frames run concurrently, the last one to store its map wins.
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->samplingPositionMap = std::move(map);
  }
  // A null result from the beamformer gives the same failure pair as a refusal, without a log
  // here.
  if (!result) return {nullptr, DataComponentList{}};
  return {std::move(result), std::move(list)};
}

#undef VALDORAN_BEAMFORMING_REFUSE

std::shared_ptr<GPU::Beamforming const> BeamformingAlgorithm::cachedBeamformer() const {
  // Read under the lock because processImage may replace the beamformer at any time.
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->beamformer;
}

std::shared_ptr<SharedImage const> BeamformingAlgorithm::cachedSamplePositions() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // Null until a first frame has built a map.
  return m_impl->samplingPositionMap ? m_impl->samplingPositionMap->samplePositions : nullptr;
}

}  // namespace Valdoran::US
