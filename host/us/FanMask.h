#pragma once

#include "FrameGeometry.h"

#include "host/image/Mask.h"

#include <memory>

namespace Valdoran::US {

/// Masks the pixels of a scan-converted image that lie outside the frame of
/// a geometry: pixel (x, y) of the geometry's image descriptor (`imgDesc`)
/// is inside when its centre maps to normalised frame coordinates within
/// 0 .. 1. Works on the CPU and in OpenGL. A geometry without a valid image
/// descriptor masks nothing.
class FanMask : public Mask {
 public:
  /// Keeps a copy of `geometry`, converted into the image coordinate system
  /// when it is given in pixels.
  explicit FanMask(FrameGeometry const& geometry);
  ~FanMask() override;

  FrameGeometry const& geometry() const { return *m_geometry; }

  /// True when the centre of pixel (x, y) lies inside the frame.
  bool isInside(int x, int y) const;

  std::uint8_t maskValue(int x, int y, int z, float const* values) const override;
  GL::AbstractInclude const* glMask() const override { return m_glMask.get(); }

 private:
  std::unique_ptr<FrameGeometry> m_geometry;
  std::unique_ptr<GL::AbstractInclude> m_glMask;
};

}  // namespace Valdoran::US
