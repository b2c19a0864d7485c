/*
 * Scan-converts prescan ultrasound images on the GPU by running one fragment program that reads
 * each prescan image through the output geometry's transform. `compute` handles a whole set and
 * `processImage` a single frame; both take the same path: find metadata and geometry, check them,
 * derive the output geometry and metadata, prepare the program, then attach each image's mask and
 * render it. The program object is shared state: `prepareProgram` enables it, and every path that
 * ends a render, on success, failure or exception, disables it again.
 */
#include "ScanConversionUltrafastImaging.h"

#include "host/core/Log.h"
#include "host/gl/AbstractInclude.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlSharedImage.h"
#include "host/gl/ImageProgram.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/IntensityMask.h"
#include "host/stream/ImageStream.h"
#include "host/us/FanMask.h"
#include "host/us/FrameGeometry.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"
#include "host/us/UltrasoundSweep.h"
#include "processing/ImageAlgorithmFactoryHook.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Valdoran::US {
namespace {

constexpr char const* kScanConversionUltrafastImagingCategory = "ScanConversionUltrafastImaging";
constexpr char const* kFragmentProgram = "ValdoranSonbrelPlugin/ScanConversionUltrafastImagingForward.frag";

/// The "mask" include of prescan images without a mask: every sample counts.
class NoMaskInclude : public GL::AbstractInclude {
 public:
  NoMaskInclude() : GL::AbstractInclude("mask") {}
  std::string glslText() const override { return "bool mask_isInside(vec3 texCoord, vec4 value) { return true; }\n"; }
  void setArguments(GL::Program&, std::string const&) const override {}
};

using GeometryAndMetadata = std::pair<UltrasoundMetadata const*, FrameGeometry const*>;
using OutputGeometryAndMetadata = std::pair<std::unique_ptr<FrameGeometry>, std::unique_ptr<UltrasoundMetadata>>;

/// Metadata and geometry of a set: the set's own components first, then those
/// of its first image; a sweep's geometry is its own.
GeometryAndMetadata getGeometryAndMetadata(SharedImageSet const* set) {
  // Null for an empty set, so the lookups below fall back to the first image's components only
  // when the set has images.
  DataComponentList const* first = set->empty() ? nullptr : &set->elementwiseComponents().components(0);
  UltrasoundMetadata const* metadata = set->components().get<UltrasoundMetadata>();
  if (!metadata && first) metadata = first->get<UltrasoundMetadata>();

  FrameGeometry const* geometry = nullptr;
  // A sweep's geometry comes only from the sweep itself; its components and its first image are
  // not searched.
  if (auto const* sweep = dynamic_cast<UltrasoundSweep const*>(set)) {
    geometry = sweep->frameGeometry();
  } else {
    FrameGeometryMetadata const* component = set->components().get<FrameGeometryMetadata>();
    if (!component && first) component = first->get<FrameGeometryMetadata>();
    if (component) geometry = component->frameGeometry();
  }
  return {metadata, geometry};
}

/// The descriptor of the scan-converted image of `geometry` from its prescan
/// descriptor: square pixels of the prescan's axial spacing over the
/// geometry's bounding box. Empty, after an error log, for a spacing or box
/// that gives no usable image.
std::optional<ImageDescriptor> derivedDescriptor(FrameGeometry const& geometry) {
  ImageDescriptor const& p = geometry.imgDescPrescan();
  double const s = p.spacing().y();
  Geometry::AlignedBox const box = geometry.bounds();
  Eigen::Vector3d const e = box.extent();
  if (!std::isfinite(s) || s <= 0.0) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory,
                 "Prescan spacing " << s << " mm gives no scan-converted image: it must be a positive finite number.");
    return std::nullopt;
  }
  // Pixel counts round up so the whole bounding box is covered. Example: an extent of 38.5 x 60 mm
  // at 0.3 mm gives ceil(128.33) = 129 by ceil(200) = 200 pixels.
  double const width = std::ceil(e.x() / s);
  double const height = std::ceil(e.y() / s);
  // A prescan descriptor that reports 0 slices still yields a one-slice output.
  int const slices = std::max(p.slices(), 1);
  if (auto const size = ImageSizeLimits::problem(width, height, slices, p.channels())) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory,
                 "The frame geometry of extent " << e.x() << " x " << e.y() << " mm at a spacing of " << s
                                                 << " mm gives no usable scan-converted image: " << *size);
    return std::nullopt;
  }
  ImageDescriptor d(p.pixelType(), Eigen::Vector3i(static_cast<int>(width), static_cast<int>(height), slices),
                    p.channels());
  d.setSpacing(Eigen::Vector3d(s, s, 1.0), true);
  d.setShift(p.shift());
  d.setScale(p.scale());
  return d;
}

/// Output geometry and metadata for a prescan image of `geometry`; nulls,
/// after an error log, when no output image can be derived: a depth that is
/// not a positive finite number (a frame of no depth, or of a negative one,
/// would still have bounds and give an image of nothing), or an output image
/// beyond `ImageSizeLimits`, given or derived.
OutputGeometryAndMetadata createOutputGeometryAndMetadata(SharedImage const& image, FrameGeometry const& geometry,
                                                          UltrasoundMetadata const& metadata) {
  // Checked before anything is cloned, so a frame of bad depth allocates nothing.
  if (auto const problem = geometry.depthProblem()) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, *problem);
    return {};
  }
  std::unique_ptr<FrameGeometry> output = geometry.clone();
  auto outputMetadata = std::make_unique<UltrasoundMetadata>(metadata);
  outputMetadata->setScanConverted(true);

  // Without a valid prescan descriptor in the geometry, the input image's own descriptor is used.
  // `derivedDescriptor` below reads it, so this step must come first.
  if (!output->imgDescPrescan().isValid()) output->setImgDescPrescan(image.descriptor());
  bool const inImageSystem = output->coordinateSystem() == CoordinateSystem::Image;
  // A valid output descriptor in the geometry is kept as it is; only its size is checked, and
  // nothing is derived.
  if (output->imgDesc().isValid()) {
    ImageDescriptor const& given = output->imgDesc();
    if (auto const size = ImageSizeLimits::problem(given.width(), given.height(), given.slices(), given.channels())) {
      VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "The frame geometry's image descriptor gives no usable scan-converted image: "
                                              << *size);
      return {};
    }
    // Only this branch converts the geometry to the image coordinate system; the derived branch
    // below keeps the input's system and only warns.
    if (!inImageSystem) output = output->convertToCoordinateSystem(CoordinateSystem::Image);
    return {std::move(output), std::move(outputMetadata)};
  }

  if (!inImageSystem)
    VALDORAN_LOG(Log::Warning, kScanConversionUltrafastImagingCategory,
                 "Input frame geometry is not in image coordinate system, but no spacing was given. Resulting "
                 "geometry might be incorrect.");
  auto const descriptor = derivedDescriptor(*output);
  if (!descriptor) return {};
  // The offset moves by minus the centre of the bounds in lateral and depth. Example: bounds
  // centred at (0, 30) mm shift the offset by (0, -30) mm.
  Eigen::Vector3d const c = output->bounds().center();
  output->setImgDesc(*descriptor);
  output->setOffset(output->offset() - Eigen::Vector2d(c.x(), c.y()));
  return {std::move(output), std::move(outputMetadata)};
}

/// Logs the first reason the metadata found do not describe prescan images.
bool checkGeometryAndMetadata(GeometryAndMetadata const& found) {
  // The checks run in a fixed order (geometry, then metadata, then the scan-converted flag), and
  // only the first failure is logged.
  if (!found.second) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "No frame geometry metadata found.");
    return false;
  }
  if (!found.first) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "No ultrasound metadata found.");
    return false;
  }
  if (found.first->isScanConverted()) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Inverse scanconversion not currently implemented.");
    return false;
  }
  return true;
}

}  // namespace

// The program is created Deferred and is not built here; it is enabled only in `prepareProgram`,
// once the transform include is attached.
ScanConversionUltrafastImaging::ScanConversionUltrafastImaging(SharedImageSet const* input)
    : m_input(input),
      m_program(std::make_unique<GL::ImageProgram>(kFragmentProgram, "", false, GL::ImageProgram::TargetNormalised,
                                                   GL::Program::Deferred)) {
  // Prescan images without a mask are read through this include.
  m_program->addAbstractIncludeDefinition(NoMaskInclude(), GL::Program::Deferred);
  // A null input is allowed. The metadata check below only logs, so construction succeeds either
  // way.
  if (!input) return;
  auto const [metadata, geometry] = getGeometryAndMetadata(input);
  if (!metadata || !geometry || metadata->isScanConverted())
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Input sweep does not have required metadata.");
}

ScanConversionUltrafastImaging::~ScanConversionUltrafastImaging() {
  m_program.reset();
  m_output.reset();
}

bool ScanConversionUltrafastImaging::createCompatible(DataList const& data, Algorithm** out) {
  if (data.size() != 1) return false;
  // A stream is accepted without any metadata check, since only the executor inspects its frames.
  if (auto* stream = dynamic_cast<ImageStream*>(data.get(0))) {
    if (out) *out = makeStreamExecutor(*stream, "Scan-conversion for Ultrafast Imaging").release();
    return true;
  }
  SharedImageSet* set = data.getImage(0, 0);
  if (!set) return false;
  bool const prescanSet = set->modality() == 4 && set->kind() >= 1 && set->kind() <= 4;
  // A set is accepted if it matches the modality and kind test or is an ultrasound sweep.
  if (!prescanSet && !dynamic_cast<UltrasoundSweep*>(set)) return false;
  auto const [metadata, geometry] = getGeometryAndMetadata(set);
  // This repeats the constructor's check but rejects silently, so a caller asking with a null
  // `out` sees no log.
  if (!metadata || !geometry || metadata->isScanConverted()) return false;
  // The caller takes ownership of the new algorithm through the raw pointer.
  if (out) *out = new ScanConversionUltrafastImaging(set);
  return true;
}

float ScanConversionUltrafastImaging::invalidValue(PixelType type) {
  switch (type) {
    case PixelType::Short:
      // This is the lowest value of a signed 16-bit type.
      return -32768.0f;
    case PixelType::Float:
      return std::numeric_limits<float>::quiet_NaN();
    default:
      return 0.0f;
  }
}

std::shared_ptr<Mask> ScanConversionUltrafastImaging::createOutputMask(SharedImage const& image,
                                                                       FrameGeometry const& outputGeometry) const {
  PixelType const type = outputGeometry.imgDesc().pixelType();
  // The fragment program writes `invalidValue` into pixels without data (see `u_outputMaskValue`
  // in `render`), so an intensity mask on that value marks them. Without an input mask, the fan
  // shape of the output geometry is used.
  if (image.mask()) return std::make_shared<IntensityMask>(type, invalidValue(type));
  return std::make_shared<FanMask>(outputGeometry);
}

void ScanConversionUltrafastImaging::setShaderDefines(ImageDescriptor const& descriptor) const {
  // For zero or fewer slices the program keeps whatever target format and defines it had before.
  if (descriptor.slices() < 1) return;
  m_program->setTargetFormat(descriptor, GL::Program::Deferred);
  m_program->setDefines(descriptor.slices() > 1 ? "#define MULTIPLE_IMAGES" : "#undef MULTIPLE_IMAGES",
                        GL::Program::Immediate);
}

bool ScanConversionUltrafastImaging::attachMask(std::shared_ptr<Mask> mask) const {
  if (!mask) {
    // A mask left from an earlier image must not cut into this one.
    m_program->addAbstractIncludeDefinition(NoMaskInclude(), GL::Program::Immediate);
    return true;
  }
  // A mask with no OpenGL form returns null here.
  GL::AbstractInclude const* include = mask->glMask();
  if (!include) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Mask is not a GL mask, cannot use it for scan conversion.");
    m_program->disable();
    return false;
  }
  // The fragment program's include slot is named "mask". A differently named include is refused
  // before any attempt to add it.
  if (include->name() != "mask" || !m_program->addAbstractIncludeDefinition(*include, GL::Program::Immediate)) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Cannot attach mask to scan conversion.");
    m_program->disable();
    return false;
  }
  // Arguments are set only after the include has been added, so they bind to this mask's
  // definition.
  include->setArguments(*m_program, "mask");
  return true;
}

std::unique_ptr<GL::AbstractInclude> ScanConversionUltrafastImaging::prepareProgram(
    SharedImage const& image, FrameGeometry const& outputGeometry) const {
  ImageDescriptor const& descriptor = outputGeometry.imgDesc();
  // No pixel-type conversion takes place. The output type comes from the geometry's descriptor,
  // which can differ from the image's when the geometry carried its own descriptors.
  if (descriptor.pixelType() != image.descriptor().pixelType()) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Pixel type of input and output image descriptors do not match.");
    return nullptr;
  }
  std::unique_ptr<GL::AbstractInclude> transform;
  // Only `std::invalid_argument` is caught; any other exception from the geometry propagates to
  // the caller.
  try {
    transform = outputGeometry.transformInclude();
  } catch (std::invalid_argument const&) {
    // A geometry kind without OpenGL form supplies none.
  }
  if (!transform) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Cannot perform scanconversion without geometric transform.");
    return nullptr;
  }
  // Defines and target format are set before the transform include is added and before the program
  // is enabled.
  setShaderDefines(descriptor);
  if (!m_program->addAbstractIncludeDefinition(*transform, GL::Program::Immediate)) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Cannot perform scanconversion without geometric transform.");
    m_program->disable();
    return nullptr;
  }
  // Enabled once its sources are complete: a first build before the
  // transform is known could only fail.
  m_program->enable();
  // The caller owns the returned include and must keep it alive through `render`, which sets its
  // arguments on the program.
  return transform;
}

bool ScanConversionUltrafastImaging::render(SharedImage const& image, GL::AbstractInclude const& transform,
                                            ImageDescriptor const& descriptor, GlImage& target) const {
  // Null when the image has no OpenGL form; the render then fails with a log and no program
  // change.
  auto const input = GL::sharedGlImage(image);
  if (!input) {
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "The input image has no OpenGL form: " << image.descriptor().toString());
    return false;
  }
  transform.setArguments(*m_program, "transform");
  m_program->setArgument("u_prescanInput", *input);
  m_program->setArgument("u_textureToImageMatrix", descriptor.textureToImageMatrix());
  m_program->setArgument("u_outputMaskValue", invalidValue(descriptor.pixelType()));
  return m_program->compute(target, Geometry::AlignedBox());
}

void ScanConversionUltrafastImaging::compute() {
  setStatus(Error);
  if (!m_input) {
    setStatus(NoInput);
    VALDORAN_LOG(Log::Error, kScanConversionUltrafastImagingCategory, "Input sweep is not set.");
    return;
  }
  if (m_input->empty()) {
    setStatus(Success);
    return;
  }
  GeometryAndMetadata const found = getGeometryAndMetadata(m_input);
  if (!checkGeometryAndMetadata(found)) return;

  // The first image alone fixes the output geometry, descriptor and mask for the whole run; later
  // images are rendered into that same descriptor.
  std::shared_ptr<SharedImage> const first = m_input->get(0);
  auto [geometry, metadata] = createOutputGeometryAndMetadata(*first, *found.second, *found.first);
  if (!geometry) return;
  auto const transform = prepareProgram(*first, *geometry);
  if (!transform) return;
  ImageDescriptor const descriptor = geometry->imgDesc();
  std::shared_ptr<Mask> const mask = createOutputMask(*first, *geometry);

  // The previous output is dropped first, so a run that fails from here on leaves no output.
  m_output.reset();
  // The clone keeps the set's own components but no images; the per-image component lists are then
  // updated at the end.
  m_output = m_input->clone(SharedImageSet::NoImages);
  try {
    for (std::size_t i = 0; i < m_input->size(); ++i) {
      std::shared_ptr<SharedImage> const image = m_input->get(static_cast<int>(i));
      auto target = std::make_shared<GlImage>(descriptor);
      // Masks are attached per image because each input image may carry a different one.
      // `attachMask` also disables the program on its own failures.
      if (!attachMask(image->mask()) || !render(*image, *transform, descriptor, *target)) {
        m_output.reset();
        m_program->disable();
        return;
      }
      std::shared_ptr<SharedImage> converted = GL::makeSharedImage(std::move(target));
      converted->setModality(image->modality());
      // Every output image of a run shares this single mask object.
      converted->setMask(mask);
      m_output->add(std::move(converted));
    }
  } catch (...) {
    m_output.reset();
    m_program->disable();
    throw;
  }
  m_program->disable();

  // Only components that already exist in the cloned lists are overwritten with the output
  // metadata and geometry; none are added per image.
  m_output->elementwiseComponents().forEach([&](DataComponentList& list) {
    if (auto* own = list.get<UltrasoundMetadata>()) *own = *metadata;
    if (auto* own = list.get<FrameGeometryMetadata>()) own->setFrameGeometry(*geometry);
  });
  if (auto* own = m_output->components().get<UltrasoundMetadata>()) *own = *metadata;
  // A sweep holds its geometry itself. Any other set gets it through a `FrameGeometryMetadata`
  // component, which is created if missing.
  if (auto* sweep = dynamic_cast<UltrasoundSweep*>(m_output.get()))
    sweep->setFrameGeometry(*geometry);
  else
    m_output->components().getOrCreate<FrameGeometryMetadata>().setFrameGeometry(*geometry);
  setStatus(Success);
}

OwningDataList ScanConversionUltrafastImaging::takeOutput() {
  OwningDataList list;
  // The output is moved out, so a second call before the next `compute` returns an empty list.
  if (m_output) list.add(std::move(m_output));
  return list;
}

SequentialImageProcessor::Result ScanConversionUltrafastImaging::processImage(
    SharedImage const& image, DataComponentList const& components) const {
  // Geometry and metadata come only from `components`, never from the image itself.
  auto const* geometryComponent = components.get<FrameGeometryMetadata>();
  GeometryAndMetadata const found{components.get<UltrasoundMetadata>(),
                                  geometryComponent ? geometryComponent->frameGeometry() : nullptr};
  if (!checkGeometryAndMetadata(found)) return failure();

  auto [geometry, metadata] = createOutputGeometryAndMetadata(image, *found.second, *found.first);
  if (!geometry) return failure();
  auto const transform = prepareProgram(image, *geometry);
  if (!transform) return failure();
  ImageDescriptor const descriptor = geometry->imgDesc();

  std::shared_ptr<GlImage> target;
  try {
    target = std::make_shared<GlImage>(descriptor);
    std::shared_ptr<Mask> const mask = createOutputMask(image, *geometry);
    if (!attachMask(image.mask())) return failure();
    bool const rendered = render(image, *transform, descriptor, *target);
    // The program is disabled whether or not rendering succeeded, before the result is examined.
    m_program->disable();
    if (!rendered) return failure();

    std::shared_ptr<SharedImage> converted = GL::makeSharedImage(std::move(target));
    converted->setModality(image.modality());
    converted->setMask(mask);
    DataComponentList list;
    // The returned list holds exactly the output metadata and geometry; no input component is
    // carried over.
    list.add(std::move(metadata));
    list.getOrCreate<FrameGeometryMetadata>().setFrameGeometry(std::move(geometry));
    return {std::move(converted), std::move(list)};
  } catch (...) {
    m_program->disable();
    throw;
  }
}

}  // namespace Valdoran::US
