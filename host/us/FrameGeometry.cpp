/*
 * Holds what every frame geometry kind shares (the coordinate system, the offset and both image
 * descriptors) and the generic operations built on each kind's shape values and outline points.
 * Unit conversion, comparison and storage all walk `shapeValues`, so a kind's parameter takes part
 * in them once it is listed there with the right unit. `configuration` writes the stored form.
 * `create` reads it back by building a default geometry of the named kind and overwriting whatever
 * the properties hold.
 */
#include "FrameGeometry.h"

#include "FrameGeometryConvex.h"
#include "FrameGeometryConvexSteered.h"
#include "FrameGeometryLinear.h"
#include "FrameGeometrySector.h"

#include "host/core/Properties.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Valdoran::US {
namespace {

// The pixel type is stored as its integer; `readDescriptor` casts it back.
void writeDescriptor(ImageDescriptor const& d, Properties& p) {
  p.setParam("pixelType", static_cast<int>(d.pixelType()));
  p.setParam("dimensions", d.dimensions());
  p.setParam("channels", d.channels());
  p.setParam("spacing", d.spacing());
  p.setParam("isMetric", d.isMetric());
  p.setParam("shift", d.shift());
  p.setParam("scale", d.scale());
}

ImageDescriptor readDescriptor(Properties const& p) {
  // Every local starts at a default descriptor's value, so a key that `param` does not fill keeps
  // the default.
  ImageDescriptor d;
  int pixelType = static_cast<int>(d.pixelType());
  Eigen::Vector3i dimensions = d.dimensions();
  int channels = d.channels();
  Eigen::Vector3d spacing = d.spacing();
  bool isMetric = d.isMetric();
  double shift = d.shift();
  double scale = d.scale();
  p.param("pixelType", pixelType);
  p.param("dimensions", dimensions);
  p.param("channels", channels);
  p.param("spacing", spacing);
  p.param("isMetric", isMetric);
  p.param("shift", shift);
  p.param("scale", scale);
  d.setPixelType(static_cast<PixelType>(pixelType));
  d.setDimensions(dimensions);
  d.setChannels(channels);
  d.setSpacing(spacing, isMetric);
  d.setShift(shift);
  d.setScale(scale);
  return d;
}

bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

FrameGeometry::FrameGeometry(CoordinateSystem coordinateSystem) : m_coordinateSystem(coordinateSystem) {}

FrameGeometry::~FrameGeometry() = default;

Eigen::Vector2d FrameGeometry::transformPoint(Eigen::Vector2d const& point, int direction) const {
  return direction == NormalisedToFrame ? toFrame(point) : toNormalised(point);
}

Geometry::AlignedBox FrameGeometry::bounds() const {
  Geometry::AlignedBox box;
  // Outline points are in frame coordinates; adding the offset gives the box in image coordinates.
  for (auto const& p : outlinePoints()) box.extend(Eigen::Vector2d(p + m_offset));
  return box;
}

double FrameGeometry::height() const { return bounds().height(); }

std::unique_ptr<FrameGeometry> FrameGeometry::convertToCoordinateSystem(CoordinateSystem target) const {
  auto result = clone();
  if (target == m_coordinateSystem) return result;
  Eigen::Vector3d const spacing = m_imgDesc.spacing();
  // The negated comparisons also reject a NaN spacing.
  if (!m_imgDesc.isValid() || !(spacing.x() > 0.0) || !(spacing.y() > 0.0))
    throw std::invalid_argument("Frame geometry conversion needs a valid image descriptor with positive spacing");
  // Pixel -> image multiplies lengths by the spacing, image -> pixel divides.
  bool const toImage = target == CoordinateSystem::Image;
  // Example: with spacing (0.2, 0.1), converting pixels to image turns a depth of 500 axial pixels
  // into 50 mm and an offset (10, 20) into (2, 2). Converting back divides by the same spacing.
  double const lateral = toImage ? spacing.x() : 1.0 / spacing.x();
  double const axial = toImage ? spacing.y() : 1.0 / spacing.y();
  // Angle and Plain values are the same in both systems and stay untouched.
  for (auto& v : result->shapeValues()) {
    if (v.unit == ShapeValue::Lateral) *v.value *= lateral;
    else if (v.unit == ShapeValue::Axial) *v.value *= axial;
  }
  result->m_offset = Eigen::Vector2d(m_offset.x() * lateral, m_offset.y() * axial);
  result->m_coordinateSystem = target;
  return result;
}

bool FrameGeometry::isApprox(FrameGeometry const& other, bool compareDescriptors, double tolerance) const {
  // A geometry is always approximately equal to itself.
  if (this == &other) return true;
  if (type() != other.type() || m_coordinateSystem != other.m_coordinateSystem) return false;
  if (!within(m_offset.x(), other.m_offset.x(), tolerance) || !within(m_offset.y(), other.m_offset.y(), tolerance))
    return false;
  // The types match at this point, so both lists come from the same kind's `shapeValues` and are
  // walked pairwise.
  auto const mine = shapeValues();
  auto const theirs = other.shapeValues();
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (!within(*mine[i].value, *theirs[i].value, tolerance)) return false;
  }
  if (compareDescriptors) {
    return m_imgDesc.isApprox(other.m_imgDesc, ImageDescriptor::CompareAll) &&
           m_imgDescPrescan.isApprox(other.m_imgDescPrescan, ImageDescriptor::CompareAll);
  }
  return true;
}

// Shape values and the offset must match exactly (tolerance 0). Descriptors use their own equality
// instead of `isApprox`.
bool FrameGeometry::operator==(FrameGeometry const& other) const {
  return isApprox(other, false, 0.0) && m_imgDesc == other.m_imgDesc && m_imgDescPrescan == other.m_imgDescPrescan;
}

void FrameGeometry::configuration(Properties& properties) const {
  properties.setParam("type", type());
  properties.setParam("coordinateSystem", static_cast<int>(m_coordinateSystem));
  properties.setParam("offset", m_offset);
  for (auto const& v : shapeValues()) properties.setParam(v.key, *v.value);
  // Existing descriptor blocks are removed first, so writing into reused properties leaves one
  // block of each.
  properties.removeSubProperties("imgDesc");
  properties.removeSubProperties("imgDescPrescan");
  writeDescriptor(m_imgDesc, *properties.addSubProperties("imgDesc"));
  writeDescriptor(m_imgDescPrescan, *properties.addSubProperties("imgDescPrescan"));
}

std::optional<std::string> FrameGeometry::depthProblem() const {
  double const d = depth();
  // The positive test makes NaN, infinities, zero and negative depths all report a problem.
  if (std::isfinite(d) && d > 0.0) return std::nullopt;
  std::ostringstream text;
  text << "The frame geometry's depth " << d << " mm holds no image: it must be a positive finite number";
  return text.str();
}

std::unique_ptr<FrameGeometry> FrameGeometry::create(std::string const& type, CoordinateSystem coordinateSystem) {
  if (type == "linear") return std::make_unique<FrameGeometryLinear>(coordinateSystem);
  if (type == "convex") return std::make_unique<FrameGeometryConvex>(coordinateSystem);
  if (type == "convexSteered") return std::make_unique<FrameGeometryConvexSteered>(coordinateSystem);
  if (type == "sector") return std::make_unique<FrameGeometrySector>(coordinateSystem);
  return nullptr;
}

std::unique_ptr<FrameGeometry> FrameGeometry::create(Properties const& properties) {
  std::string type;
  if (!properties.param("type", type)) return nullptr;
  int coordinateSystem = static_cast<int>(CoordinateSystem::Image);
  properties.param("coordinateSystem", coordinateSystem);
  // Any stored number other than Pixel's 0 is read as Image, so the cast below always yields a
  // listed enumerator.
  if (coordinateSystem != static_cast<int>(CoordinateSystem::Pixel)) coordinateSystem = static_cast<int>(CoordinateSystem::Image);
  auto geometry = create(type, static_cast<CoordinateSystem>(coordinateSystem));
  if (!geometry) return nullptr;
  // Offset and shape values overwrite the new default geometry only where the properties hold
  // them.
  properties.param("offset", geometry->m_offset);
  for (auto& v : geometry->shapeValues()) properties.param(v.key, *v.value);
  if (auto* d = properties.subProperties("imgDesc")) geometry->m_imgDesc = readDescriptor(*d);
  if (auto* d = properties.subProperties("imgDescPrescan")) geometry->m_imgDescPrescan = readDescriptor(*d);
  return geometry;
}

}  // namespace Valdoran::US
