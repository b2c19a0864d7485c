/*
 * Keeps a copy of the geometry in millimetres and uses it both for an OpenGL mask, when the kind
 * has one, and for the CPU test. `isInside` maps a pixel centre of the geometry's scan-converted
 * descriptor to image coordinates, subtracts the offset and checks the normalised frame
 * coordinates. `maskValue` turns that check into 255 or 0.
 */
#include "FanMask.h"

#include "FanMaskInclude.h"

#include <stdexcept>

namespace Valdoran::US {
namespace {

std::unique_ptr<FrameGeometry> inImageCoordinates(FrameGeometry const& geometry) {
  if (geometry.coordinateSystem() == CoordinateSystem::Image) return geometry.clone();
  try {
    return geometry.convertToCoordinateSystem(CoordinateSystem::Image);
  } catch (std::invalid_argument const&) {
    return geometry.clone();  // no spacing to convert with: the pixels stand for millimetres
  }
}

}  // namespace

FanMask::FanMask(FrameGeometry const& geometry) : m_geometry(inImageCoordinates(geometry)) {
  // Without a valid descriptor there is no texture-to-image matrix, so no OpenGL mask is built and
  // `isInside` passes every pixel.
  if (!m_geometry->imgDesc().isValid()) return;
  try {
    m_glMask = std::make_unique<FanMaskInclude>(*m_geometry, m_geometry->imgDesc().textureToImageMatrix());
  } catch (std::invalid_argument const&) {
    // A kind without OpenGL form masks on the CPU only.
  }
}

FanMask::~FanMask() = default;

bool FanMask::isInside(int x, int y) const {
  ImageDescriptor const& d = m_geometry->imgDesc();
  if (!d.isValid()) return true;
  // Pixel centres: in a 4-pixel-wide image, x = 0 gives texture x 0.125. z sits at mid-slice 0.5,
  // and w = 1 lets the matrix apply its translation.
  Eigen::Vector4d const texCoord((x + 0.5) / d.width(), (y + 0.5) / d.height(), 0.5, 1.0);
  Eigen::Vector4d const image = d.textureToImageMatrix() * texCoord;
  Eigen::Vector2d const n = m_geometry->toNormalised(Eigen::Vector2d(image.x(), image.y()) - m_geometry->offset());
  return n.x() >= 0.0 && n.x() <= 1.0 && n.y() >= 0.0 && n.y() <= 1.0;
}

std::uint8_t FanMask::maskValue(int x, int y, int, float const*) const { return isInside(x, y) ? 255 : 0; }

}  // namespace Valdoran::US
