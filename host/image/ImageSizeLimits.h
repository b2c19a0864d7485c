#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Valdoran {

/// The largest images the algorithms create. Sizes come from parameters and
/// stored geometries that anyone can set, and an absurd size would otherwise
/// only be noticed when an allocation of gigabytes fails (or, worse,
/// succeeds). Algorithms refuse a larger image before they allocate it, with
/// an error that names the size.
namespace ImageSizeLimits {

/// Pixels along one axis: 16384, the largest texture side of common OpenGL
/// implementations (Mesa's among them), far beyond any ultrasound image.
constexpr int MaximumExtent = 16384;
/// Elements (pixels times channels) of one image: 2^28, 1 GiB of floats.
constexpr std::int64_t MaximumElements = std::int64_t{1} << 28;

/// Why an image of these extents (in pixels, given as doubles so that
/// derived sizes need no conversion first) and channels cannot be created:
/// an extent below 1 or above `MaximumExtent`, or more than `MaximumElements`
/// elements; nothing when it can. The text names the size, for example
/// "an image of 100000 x 100000 x 1 pixels with 1 channel exceeds 16384
/// pixels along an axis".
std::optional<std::string> problem(double width, double height, double slices, int channels = 1);

}  // namespace ImageSizeLimits
}  // namespace Valdoran
