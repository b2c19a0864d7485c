/*
 * Turns prescan ultrasound images into scan-converted images. The frame geometry and ultrasound
 * metadata are gathered from the set itself, from a sweep's own geometry, or from the first
 * frame's components. `scanConvertedGeometry` derives the output image descriptor from that
 * geometry. `convert` then maps each output pixel back through the geometry into the prescan image
 * and samples it there. `compute` runs `processImage` on each frame in turn and stops at the first
 * frame that fails. `takeOutput` hands the result over once.
 */
#include "AdvancedScanConversion.h"

#include "FanMask.h"
#include "FrameGeometryMetadata.h"
#include "UltrasoundMetadata.h"
#include "UltrasoundSweep.h"

#include "host/core/Log.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/IntensityMask.h"
#include "host/image/TypedImage.h"

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace Valdoran::US {
namespace {

constexpr char const* kCategory = "AdvancedScanConversion";

struct Description {
  FrameGeometry const* geometry = nullptr;
  UltrasoundMetadata const* metadata = nullptr;
};

// Either field is null when the components lack that metadata; the geometry is the one held inside
// `FrameGeometryMetadata`.
Description describe(DataComponentList const& components) {
  auto const* geometry = components.get<FrameGeometryMetadata>();
  return {geometry ? geometry->frameGeometry() : nullptr, components.get<UltrasoundMetadata>()};
}

/// The set's own description, completed from its first frame's components.
Description describe(SharedImageSet const& set) {
  Description own = describe(set.components());
  // For a sweep, its own frame geometry replaces whatever the set's components gave.
  if (auto const* sweep = dynamic_cast<UltrasoundSweep const*>(&set)) own.geometry = sweep->frameGeometry();
  if (set.empty()) return own;
  // Frame 0 only fills gaps; values found on the set win.
  Description const first = describe(set.elementwiseComponents().components(0));
  if (!own.geometry) own.geometry = first.geometry;
  if (!own.metadata) own.metadata = first.metadata;
  return own;
}

/// Logs why the description does not describe prescan images.
bool usable(Description const& d) {
  // The checks run in this order, so only the first problem found is logged.
  if (!d.geometry) {
    VALDORAN_LOG(Log::Error, kCategory, "The images have no frame geometry");
  } else if (!d.metadata) {
    VALDORAN_LOG(Log::Error, kCategory, "The images have no ultrasound metadata");
  } else if (d.metadata->isScanConverted()) {
    VALDORAN_LOG(Log::Error, kCategory, "The images are scan-converted already");
  } else {
    return true;
  }
  return false;
}

/// Converts `in` (element type T) into `out` through `geometry`.
template <typename T>
void convert(TypedImage<T> const& in, Mask const* inMask, FrameGeometry const& geometry, TypedImage<T>& out) {
  ImageDescriptor const& o = out.descriptor();
  ImageDescriptor const& p = in.descriptor();
  // Only channels present in both images are sampled; any extra output channels get `invalid`.
  int const channels = std::min(o.channels(), p.channels());
  T const invalid = static_cast<T>(AdvancedScanConversion::invalidValue(o.pixelType()));
  Eigen::Matrix4d const toImage = o.textureToImageMatrix();
  int const w = p.width();
  int const h = p.height();
  // With a mask, a prescan pixel counts only if `maskValue` of its first (up to four) channel
  // values is positive; without a mask every pixel counts.
  auto valid = [&](int i, int j, int z) {
    if (!inMask) return true;
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int c = 0; c < std::min(channels, 4); ++c) values[c] = static_cast<float>(in.at(i, j, z, c));
    return inMask->maskValue(i, j, z, values) > 0;
  };
  auto clampX = [w](int i) { return std::clamp(i, 0, w - 1); };
  auto clampY = [h](int j) { return std::clamp(j, 0, h - 1); };

#pragma omp parallel for schedule(static)
  for (int y = 0; y < o.height(); ++y) {
    for (int z = 0; z < o.slices(); ++z) {
      // An output with more slices than the input repeats the input's last slice.
      int const slice = std::min(z, p.slices() - 1);
      for (int x = 0; x < o.width(); ++x) {
        // The centre of the output pixel in texture coordinates: x = 0 of width 4 gives 0.125. The
        // matrix maps it to image coordinates; the geometry, once its offset is removed, maps it
        // to normalised prescan coordinates, where 0..1 spans the image.
        Eigen::Vector4d const t((x + 0.5) / o.width(), (y + 0.5) / o.height(), 0.5, 1.0);
        Eigen::Vector4d const position = toImage * t;
        Eigen::Vector2d const n =
            geometry.toNormalised(Eigen::Vector2d(position.x(), position.y()) - geometry.offset());
        bool inside = n.x() >= 0.0 && n.x() <= 1.0 && n.y() >= 0.0 && n.y() <= 1.0;
        // Pixel centres fall on integers: n = 0 gives -0.5, and n = 1 with w = 100 gives 99.5; the
        // clamps keep these edge positions on the border pixels.
        double const px = n.x() * w - 0.5;
        double const py = n.y() * h - 0.5;
        // Floating-point types are interpolated bilinearly; integer types take the nearest pixel.
        if constexpr (std::is_floating_point_v<T>) {
          int const i = static_cast<int>(std::floor(px));
          int const j = static_cast<int>(std::floor(py));
          double const fx = px - i;
          double const fy = py - j;
          int const i0 = clampX(i), i1 = clampX(i + 1), j0 = clampY(j), j1 = clampY(j + 1);
          // A neighbour is checked only if it carries weight; with fx = 0 the right column has
          // none. Any masked neighbour with weight makes the output pixel invalid.
          inside = inside && valid(i0, j0, slice) && (fx == 0.0 || valid(i1, j0, slice)) &&
                   (fy == 0.0 || valid(i0, j1, slice)) && (fx == 0.0 || fy == 0.0 || valid(i1, j1, slice));
          for (int c = 0; c < o.channels(); ++c) {
            double value = invalid;
            if (inside && c < channels) {
              auto at = [&](int a, int b) { return static_cast<double>(in.at(a, b, slice, c)); };
              // With px = 3.25: i = 3, fx = 0.25, and top = 0.75·at(3, j0) + 0.25·at(4, j0).
              double const top = fx == 0.0 ? at(i0, j0) : (1 - fx) * at(i0, j0) + fx * at(i1, j0);
              double const bottom = fx == 0.0 ? at(i0, j1) : (1 - fx) * at(i0, j1) + fx * at(i1, j1);
              value = fy == 0.0 ? top : (1 - fy) * top + fy * bottom;
            }
            out.at(x, y, z, c) = static_cast<T>(value);
          }
        } else {
          // Rounds to the nearest pixel: px = 2.6 gives floor(3.1) = 3.
          int const i = clampX(static_cast<int>(std::floor(px + 0.5)));
          int const j = clampY(static_cast<int>(std::floor(py + 0.5)));
          inside = inside && valid(i, j, slice);
          for (int c = 0; c < o.channels(); ++c)
            out.at(x, y, z, c) = inside && c < channels ? in.at(i, j, slice, c) : invalid;
        }
      }
    }
  }
}

}  // namespace

AdvancedScanConversion::AdvancedScanConversion(SharedImageSet const* input) : m_input(input) {}

// Accepts exactly one non-empty image set whose description is complete and not yet
// scan-converted. With `out` null it only answers whether it could.
bool AdvancedScanConversion::createCompatible(DataList const& data, Algorithm** out) {
  if (data.size() != 1) return false;
  auto* set = dynamic_cast<SharedImageSet*>(data.get(0));
  if (!set || set->empty()) return false;
  Description const d = describe(*set);
  if (!d.geometry || !d.metadata || d.metadata->isScanConverted()) return false;
  if (out) *out = new AdvancedScanConversion(set);
  return true;
}

// The value written outside the fan; the intensity mask in `processImage` is built from the same
// value.
double AdvancedScanConversion::invalidValue(PixelType type) {
  switch (type) {
    case PixelType::Float:
    case PixelType::HalfFloat:
    case PixelType::Double:
      return std::numeric_limits<double>::quiet_NaN();
    case PixelType::Short:
      return -32768.0;
    default:
      return 0.0;
  }
}

std::unique_ptr<FrameGeometry> AdvancedScanConversion::scanConvertedGeometry(FrameGeometry const& geometry,
                                                                             ImageDescriptor const& prescan) {
  // A geometry whose depth has a problem yields no output geometry; the reason is logged.
  if (auto const problem = geometry.depthProblem()) {
    VALDORAN_LOG(Log::Error, kCategory, *problem);
    return nullptr;
  }
  std::unique_ptr<FrameGeometry> out = geometry.clone();
  // The prescan descriptor comes from the actual image only when the geometry carries none.
  if (!out->imgDescPrescan().isValid()) out->setImgDescPrescan(prescan);
  // A valid image descriptor in the geometry fixes the output size (after a size check), and the
  // geometry is moved into image coordinates.
  if (out->imgDesc().isValid()) {
    ImageDescriptor const& given = out->imgDesc();
    if (auto const size = ImageSizeLimits::problem(given.width(), given.height(), given.slices(), given.channels())) {
      VALDORAN_LOG(Log::Error, kCategory, "No scan-converted image of the geometry's image descriptor: " << *size);
      return nullptr;
    }
    if (out->coordinateSystem() != CoordinateSystem::Image)
      out = out->convertToCoordinateSystem(CoordinateSystem::Image);
    return out;
  }
  ImageDescriptor const& p = out->imgDescPrescan();
  // Otherwise the output has square pixels at the prescan's y spacing and covers the geometry's
  // bounds: 40 x 60 mm at 0.25 mm gives 160 x 240 pixels.
  double const s = p.spacing().y();
  Geometry::AlignedBox const box = out->bounds();
  double const width = std::ceil(box.width() / s);
  double const height = std::ceil(box.height() / s);
  // A prescan with 0 slices still gives one output slice.
  int const slices = std::max(p.slices(), 1);
  auto const size = ImageSizeLimits::problem(width, height, slices, p.channels());
  if (!std::isfinite(s) || s <= 0.0 || size) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "No scan-converted image of " << box.width() << " x " << box.height() << " mm at a spacing of " << s
                                               << " mm" << (size ? ": " + *size : std::string()));
    return nullptr;
  }
  ImageDescriptor d(p.pixelType(), Eigen::Vector3i(static_cast<int>(width), static_cast<int>(height), slices),
                    p.channels());
  d.setSpacing(Eigen::Vector3d(s, s, 1.0), true);
  // Shift and scale are carried over so that intensities map the same way as in the prescan.
  d.setShift(p.shift());
  d.setScale(p.scale());
  Eigen::Vector3d const c = box.center();
  out->setImgDesc(d);
  // Subtracting the bounds' centre from the offset makes image position (0, 0) correspond to that
  // centre, i.e. the middle of the output.
  out->setOffset(out->offset() - Eigen::Vector2d(c.x(), c.y()));
  return out;
}

// Every failure logs and returns a null image with empty components.
SequentialImageProcessor::Result AdvancedScanConversion::processImage(SharedImage const& image,
                                                                      DataComponentList const& components) const {
  Description const d = describe(components);
  if (!usable(d)) return {nullptr, DataComponentList()};
  std::unique_ptr<FrameGeometry> geometry = scanConvertedGeometry(*d.geometry, image.descriptor());
  if (!geometry) return {nullptr, DataComponentList()};
  ImageDescriptor const& o = geometry->imgDesc();
  MemImage const* in = image.mem();
  // An image without a memory image, or whose pixel type differs from the output's, is refused.
  if (!in || o.pixelType() != in->descriptor().pixelType()) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Cannot convert an image of " << image.descriptor().toString() << " into " << o.toString());
    return {nullptr, DataComponentList()};
  }

  std::shared_ptr<MemImage> out;
  try {
    out = MemImage::create(o);
  } catch (std::bad_alloc const&) {
    // The size is within the limits, but the memory is not there now.
    VALDORAN_LOG(Log::Error, kCategory, "Not enough memory for a scan-converted image of " << o.toString());
    return {nullptr, DataComponentList()};
  }
  Mask const* inMask = image.mask().get();
  // Dispatches on the pixel type; an unhandled type, or an image that is not a `TypedImage` of
  // that type, yields false.
  bool const converted = Utils::visitPixelType(
      o.pixelType(),
      [&](auto element) {
        using T = decltype(element);
        auto const* typedIn = dynamic_cast<TypedImage<T> const*>(in);
        auto* typedOut = dynamic_cast<TypedImage<T>*>(out.get());
        if (!typedIn || !typedOut) return false;
        convert(*typedIn, inMask, *geometry, *typedOut);
        return true;
      },
      [] { return false; });
  if (!converted) {
    VALDORAN_LOG(Log::Error, kCategory, "Cannot convert images of " << image.descriptor().toString());
    return {nullptr, DataComponentList()};
  }

  auto result = std::make_shared<SharedImage>(out);
  result->setModality(image.modality());
  // With an input mask, the output gets an intensity mask built on the invalid value; without one,
  // it gets a fan mask of the new geometry.
  if (inMask)
    result->setMask(std::make_shared<IntensityMask>(o.pixelType(), static_cast<float>(invalidValue(o.pixelType()))));
  else
    result->setMask(std::make_shared<FanMask>(*geometry));

  // The components are copied; the ultrasound metadata is replaced by a copy marked
  // scan-converted, and the frame geometry by the new one.
  DataComponentList list(components);
  auto metadata = std::make_unique<UltrasoundMetadata>(*d.metadata);
  metadata->setScanConverted(true);
  list.add(std::move(metadata));
  list.getOrCreate<FrameGeometryMetadata>().setFrameGeometry(std::move(geometry));
  return {result, std::move(list)};
}

void AdvancedScanConversion::compute() {
  // The status stays `Error` on every early return below, including a failing frame.
  setStatus(Error);
  if (!m_input) {
    setStatus(NoInput);
    VALDORAN_LOG(Log::Error, kCategory, "No input images");
    return;
  }
  Description const d = describe(*m_input);
  if (!usable(d)) return;
  // Every frame is converted with the set's description unless it has its own.
  auto output = m_input->clone(SharedImageSet::NoImages);
  for (std::size_t i = 0; i < m_input->size(); ++i) {
    DataComponentList frame = m_input->elementwiseComponents().components(i);
    if (!frame.get<FrameGeometryMetadata>()) frame.add(std::make_unique<FrameGeometryMetadata>(d.geometry->clone()));
    if (!frame.get<UltrasoundMetadata>()) frame.add(std::make_unique<UltrasoundMetadata>(*d.metadata));
    auto [image, list] = processImage(*m_input->get(static_cast<int>(i)), frame);
    // One failing frame ends the run; `m_output` keeps its previous value.
    if (!image) return;
    output->add(image);
    output->elementwiseComponents().add(list);
  }
  // The set's own metadata and geometry are taken from frame 0's converted ones.
  if (auto const* first = output->empty() ? nullptr : &output->elementwiseComponents().components(0)) {
    FrameGeometry const* geometry = first->get<FrameGeometryMetadata>()->frameGeometry();
    if (auto* metadata = output->components().get<UltrasoundMetadata>()) *metadata = *first->get<UltrasoundMetadata>();
    if (auto* sweep = dynamic_cast<UltrasoundSweep*>(output.get()))
      sweep->setFrameGeometry(*geometry);
    else if (auto* own = output->components().get<FrameGeometryMetadata>())
      own->setFrameGeometry(*geometry);
  }
  m_output = std::move(output);
  setStatus(Success);
}

OwningDataList AdvancedScanConversion::takeOutput() {
  OwningDataList list;
  // Moves the output out, so a second call without a new `compute` returns an empty list.
  if (m_output) list.add(std::move(m_output));
  return list;
}

}  // namespace Valdoran::US
