#pragma once

#include "host/core/geometry/Polygon2D.h"

#include <Eigen/Geometry>

namespace Valdoran::US {

/// The part of the imaging plane that a diverging wave reaches beyond the
/// elements `a` and `b` (the ends of the aperture that both sends and
/// receives it), as one beamforming region.
///
/// A virtual source behind the line through `a` and `b` sends its wave into
/// the wedge between its rays through `a` and `b`. When both rays run into
/// the medium (towards +y) the region is the wedge's quadrilateral
/// (a, a + tA uA, b + tB uB, b), each far vertex `height` deeper than its end
/// (u the ray's unit direction, t = height / u.y).
///
/// Rays that run along the array, backwards, or so nearly along it that
/// their far vertex lies more than a kilometre away give no such
/// quadrilateral; nor does a source on that line (the wave of a source on the
/// array reaches the whole half-plane in front of it) or in front of it, nor
/// an aperture of one element (`a` = `b`), whose wave reaches the whole
/// half-plane in front of it wherever the source lies. The region is then the
/// wedge (or, for a source on or in front of the line, or an aperture of one
/// element, the half-plane in front of the aperture) cut at `frame`, a box
/// holding the whole frame: a convex polygon of finite vertices, with area,
/// that includes every frame point the wave reaches, the same points as the
/// wedge's quadrilateral of a source just behind the array.
///
/// `outward` points from the array into the medium at the aperture (away
/// from the centre of curvature of a convex array); it decides which side of
/// the aperture's line is its front.
Geometry::Polygon2D divergingRegion(Eigen::Vector2d const& a, Eigen::Vector2d const& b, Eigen::Vector2d const& source,
                                    Eigen::Vector2d const& outward, double height, Eigen::AlignedBox2d const& frame);

/// The part of the imaging plane that the spherical wave of one element at
/// `element` reaches, as one beamforming region: the half-plane in front of
/// it (the side `outward` points to) cut at `frame`, a box holding the whole
/// frame and the element. It is the region `divergingRegion` gives an
/// aperture of that one element, whatever the event's type: one element
/// sends its own wave, not the plane or focused wave that several form.
Geometry::Polygon2D elementWaveRegion(Eigen::Vector2d const& element, Eigen::Vector2d const& outward,
                                      Eigen::AlignedBox2d const& frame);

}  // namespace Valdoran::US
