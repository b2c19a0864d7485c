/*
 * Builds, for one frame geometry and its beamforming regions, a float image with two channels that
 * holds each sample's frame position (x, y), or NaN for a sample outside its region. When every
 * region is a two-point scan line, the map has one column per line and one slice, and it is filled
 * on the CPU along each line. When every region is a polygon, a compute shader writes the frame
 * position of each prescan pixel into a GPU image, which is read back. Each pixel is then tested
 * against each polygon, giving one slice per region. The constructor checks the inputs and the map
 * size before it allocates anything.
 */
#include "SamplingPositionMap.h"

#include "host/core/Log.h"
#include "host/gl/AbstractInclude.h"
#include "host/gl/Commands.h"
#include "host/gl/GlImage.h"
#include "host/gl/Program.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/TypedImage.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace Valdoran::US {
namespace {

// Same category as the beamforming algorithm, so map failures are logged next to the frame that
// caused them.
char const* const kSamplingPositionMapCategory = "BeamformingAlgorithm";

/// Logs `message` and throws it.
[[noreturn]] void fail(std::string const& message) {
  VALDORAN_LOG(Log::Error, kSamplingPositionMapCategory, message);
  throw std::runtime_error(message);
}

/// What is missing for a map, and where the caller finds it, or nothing.
std::optional<std::string> missingInput(FrameGeometry const* geometry, BeamformingRois const* regions) {
  std::string const prefix = "Invalid frame geometry or beamforming ROIs: ";
  if (!geometry)
    return prefix +
           "the frame has no frame geometry; add a FrameGeometryMetadata component holding one to the frame, or give "
           "its FrameAcquisition a frame geometry";
  // The message tells an absent component apart from an empty list.
  if (!regions || regions->size() < 1)
    return prefix + "the frame has " + (regions ? "an empty list of" : "no") +
           " beamforming ROIs; add a BeamformingRois component with one region per event to the frame, or give its "
           "FrameAcquisition its regions";
  return std::nullopt;
}

bool isScanLine(Geometry::Polygon2D const& region) { return region.size() == 2; }

/// The prescan descriptor turned into a map descriptor of `width` x prescan
/// height x `slices`, float with two channels.
ImageDescriptor mapDescriptor(FrameGeometry const& geometry, int width, int slices) {
  ImageDescriptor descriptor = geometry.imgDescPrescan();
  descriptor.setPixelType(PixelType::Float);
  descriptor.setChannels(2);
  descriptor.setDimensions({width, descriptor.height(), slices});
  return descriptor;
}

void setPosition(TypedImage<float>& map, int x, int y, int z, Eigen::Vector2d const& position) {
  map.setValue(x, y, z, 0, static_cast<float>(position.x()));
  map.setValue(x, y, z, 1, static_cast<float>(position.y()));
}

void setInvalid(TypedImage<float>& map, int x, int y, int z) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  map.setValue(x, y, z, 0, nan);
  map.setValue(x, y, z, 1, nan);
}

}  // namespace

SamplingPositionMap::SamplingPositionMap(std::shared_ptr<FrameGeometry const> geometry_,
                                         std::shared_ptr<BeamformingRois const> regions_)
    : geometry(std::move(geometry_)), regions(std::move(regions_)) {
  if (auto const missing = missingInput(geometry.get(), regions.get())) fail(*missing);
  // The first region decides the mode; a mix of modes is refused.
  bool const scanLines = isScanLine(regions->roi(0));
  for (int i = 1; i < regions->size(); ++i) {
    if (isScanLine(regions->roi(i)) != scanLines) {
      VALDORAN_LOG(Log::Error, kSamplingPositionMapCategory,
                   "BeamformingRois must all be of the same type (all line ROIs or all polygonal ROIs), but mixed "
                   "types were given.");
      throw std::runtime_error(
          "BeamformingRois: mixed ROI types (line vs polygon). All ROIs must be either lines (two vertices) or "
          "polygons.");
    }
  }
  // The map is as large as the grid it covers: refused before it is allocated.
  ImageDescriptor const& prescan = geometry->imgDescPrescan();
  // With 128 scan lines the map is 128 wide with 1 slice; with 3 polygons over a prescan width of
  // 256 it is 256 wide with 3 slices. Height is always the prescan height.
  double const width = scanLines ? regions->size() : prescan.width();
  double const slices = scanLines ? 1 : regions->size();
  if (auto const size = ImageSizeLimits::problem(width, prescan.height(), slices, 2))
    fail("The sampling position map cannot be created: " + *size);
  if (scanLines)
    computeScanLines();
  else
    computePolygons();
}

void SamplingPositionMap::computeScanLines() {
  int const lines = regions->size();
  auto map = std::make_shared<TypedImage<float>>(mapDescriptor(*geometry, lines, 1));
  int const height = map->descriptor().height();
  for (int i = 0; i < lines; ++i) {
    auto const& points = regions->roi(i).points();
    // The row test below compares against normalised y, so the line's endpoints are converted
    // first. The line must run from q0 to q1 with q0.y <= q1.y; otherwise no row falls inside it.
    Eigen::Vector2d const q0 = geometry->transformPoint(points[0], FrameGeometry::FrameToNormalised);
    Eigen::Vector2d const q1 = geometry->transformPoint(points[1], FrameGeometry::FrameToNormalised);
    for (int j = 0; j < height; ++j) {
      // The centre of prescan row j.
      double const t = (j + 0.5) / height;
      // With height 4, t takes the values 0.125, 0.375, 0.625 and 0.875; a line from y 0.2 to 0.7
      // gets rows 1 and 2, and rows 0 and 3 become NaN. Only q0.x is used, so each sample sits at
      // the line's first x.
      if (q0.y() <= t && t <= q1.y())
        setPosition(*map, i, j, 0, geometry->transformPoint({q0.x(), t}, FrameGeometry::NormalisedToFrame));
      else
        setInvalid(*map, i, j, 0);
    }
  }
  samplePositions = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(map));
}

void SamplingPositionMap::computePolygons() {
  ImageDescriptor const descriptor = mapDescriptor(*geometry, geometry->imgDescPrescan().width(), 1);
  int const width = descriptor.width();
  int const height = descriptor.height();

  std::unique_ptr<GL::Program> program = GL::Program::createCompute(ProgramPath, "", GL::Program::Immediate);
  if (!program) fail("Failed to create compute program for sampling position map");
  auto grid = std::make_shared<GlImage>(descriptor);

  // Makes earlier image writes visible to the dispatch below.
  GL::memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  // The program names the transform include, so it is built once the
  // geometry has given it, before it is enabled.
  std::unique_ptr<GL::AbstractInclude> const transform = geometry->transformInclude();
  if (!transform || !program->addAbstractIncludeDefinition(*transform, GL::Program::Immediate))
    fail("Failed to create compute program for sampling position map");
  program->enable();
  transform->setArguments(*program, "transform");
  program->bindImage("u_samplePositionMap", *grid, GL_WRITE_ONLY);
  // Group counts are width and height divided by 8, rounded up: a width of 100 gives 13 groups.
  program->dispatchCompute(static_cast<GLuint>(std::ceil(static_cast<float>(width) * 0.125f)),
                           static_cast<GLuint>(std::ceil(static_cast<float>(height) * 0.125f)), 1);
  program->unbindImages(true);
  program->disable();
  // The shader's writes must be complete before `mem()` reads the grid back below.
  GL::memoryBarrier(GL_ALL_BARRIER_BITS);

  // Holds the GPU grid only long enough to read it back; the CPU map replaces it at the end.
  samplePositions = std::make_shared<SharedImage>(std::shared_ptr<Image>(grid));
  MemImage const* positions = samplePositions->mem();
  if (!positions) throw std::runtime_error("Failed to read the sampling positions back from OpenGL");
  // The grid interleaves two floats per pixel: `index` is the x position and `index + 1` the y
  // position.
  auto const* texels = static_cast<float const*>(positions->data());

  int const count = regions->size();
  auto map = std::make_shared<TypedImage<float>>(mapDescriptor(*geometry, width, count));
  std::vector<Geometry::Polygon2D const*> polygons;
  for (int k = 0; k < count; ++k) polygons.push_back(&regions->roi(k));
#pragma omp parallel for schedule(static)
  // Each iteration writes only slice k, so the threads never write the same sample.
  for (int k = 0; k < count; ++k) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::size_t const index = descriptor.index(x, y, 0, 0);
        Eigen::Vector2d const p(texels[index], texels[index + 1]);
        // The positions are computed once for the whole prescan grid; each polygon keeps only the
        // ones inside it and marks the rest NaN.
        if (polygons[static_cast<std::size_t>(k)]->includesPoint(p))
          setPosition(*map, x, y, k, p);
        else
          setInvalid(*map, x, y, k);
      }
  }
  // Puts the per-region CPU map in place of the read-back grid.
  samplePositions->assign(std::shared_ptr<MemImage>(map));
}

}  // namespace Valdoran::US
