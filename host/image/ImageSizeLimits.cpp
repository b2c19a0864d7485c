/*
 * Checks proposed image extents against the limits declared beside them and returns a message
 * naming the size when they fail.
 */
#include "ImageSizeLimits.h"

#include <fmt/format.h>

namespace Valdoran::ImageSizeLimits {

std::optional<std::string> problem(double width, double height, double slices, int channels) {
  std::string const size = fmt::format("an image of {} x {} x {} pixels with {} channel{}", width, height, slices,
                                       channels, channels == 1 ? "" : "s");
  // Comparisons written so that NaN extents fail them.
  auto const all = [&](auto test) { return test(width) && test(height) && test(slices); };
  if (!all([](double e) { return e >= 1.0; }) || channels < 1) return size + " is empty";
  if (!all([](double e) { return e <= MaximumExtent; }))
    return fmt::format("{} exceeds {} pixels along an axis", size, MaximumExtent);
  // Multiplying in double cannot overflow; 16384 x 16384 x 1 with one channel gives exactly 2^28
  // and passes, while two slices fail.
  double const elements = width * height * slices * channels;
  if (elements > static_cast<double>(MaximumElements))
    return fmt::format("{} has {} elements, more than {}", size, elements, MaximumElements);
  return std::nullopt;
}

}  // namespace Valdoran::ImageSizeLimits
