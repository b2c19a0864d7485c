#pragma once

namespace Valdoran::US {

/// The units in which a frame geometry gives its lengths.
///
/// - `Pixel` (0): lengths count pixels of the geometry's scan-converted image
///   descriptor (`FrameGeometry::imgDesc`); lateral lengths use its x spacing,
///   axial lengths (depths and radii) its y spacing.
/// - `Image` (1): lengths in millimetres; the image coordinate system, in
///   which every geometry of the acquisition model is built.
///
/// Both systems share the orientation and the origin; angles do not change.
enum class CoordinateSystem : int { Pixel = 0, Image = 1 };

}  // namespace Valdoran::US
