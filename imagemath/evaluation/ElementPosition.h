#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Valdoran::ImageMath::internal {

/// Where in the destination the CPU loop evaluates an expression: the
/// element (x, y, z, c), its linear element index and the linear index of its
/// pixel (element index = pixel * channels + c).
///
/// Image leaves read by pixel and channel: a leaf of C channels reads element
/// pixel * C + c of its image, which is the destination's own element index
/// whenever the leaf has the destination's layout, and the same pixel when
/// only axes of size 1 lie elsewhere (a 1 x 2000 x 16 input under a
/// 2000 x 16 x 1 destination). A channel reduction asks its operand for
/// channel k of the same pixel.
struct ElementPosition {
  int x = 0;
  int y = 0;
  int z = 0;
  int c = 0;
  std::int64_t index = 0;
  std::int64_t pixel = 0;

  /// The same pixel's channel `channel` in an operand of `channels` channels.
  ElementPosition atChannel(int channel, int channels) const {
    ElementPosition p = *this;
    p.c = channel;
    p.index = pixel * channels + channel;
    return p;
  }

  /// The next element of the row in a destination of `channels` channels.
  void advance(int channels) {
    ++index;
    if (++c == channels) {
      c = 0;
      ++pixel;
      ++x;
    }
  }
};

/// The most elements a run holds: the values of a run's nodes fit in the
/// first level of cache together.
constexpr int kMaxRunLength = 64;

/// Consecutive elements of one destination row that the CPU loop evaluates
/// together, node by node (each node's values for the whole run, then its
/// parent's), so that every node's loop over the run can use vector
/// instructions: the first element, the count (at most kMaxRunLength) and
/// the destination's channels.
struct ElementRun {
  ElementPosition first;
  int count = 0;
  int channels = 1;

  /// Element i of the run.
  ElementPosition position(int i) const {
    ElementPosition p = first;
    int const pixels = (first.c + i) / channels;
    p.c = (first.c + i) % channels;
    p.x += pixels;
    p.pixel += pixels;
    p.index += i;
    return p;
  }
};

/// What a destination asks of the images an expression reads: its extent
/// and, for an operand at that place, how many channels are read.
struct Coverage {
  int width = 0;
  int height = 0;
  int slices = 0;
  int channels = 0;

  /// Whether an image of extents (w, h, s) lists its pixels in the
  /// destination's order, so that reading it by the destination's linear
  /// index finds the destination pixel's own: the same extents once the axes
  /// of size 1, which never change a pixel's linear index, are left out.
  /// A larger image of another shape would be read at other pixels.
  bool hasLayout(int w, int h, int s) const {
    return withoutUnitAxes(w, h, s) == withoutUnitAxes(width, height, slices);
  }
  Coverage withChannels(int n) const {
    Coverage c = *this;
    c.channels = n;
    return c;
  }

 private:
  /// The extents other than 1 in axis order, padded with 1.
  static std::array<int, 3> withoutUnitAxes(int w, int h, int s) {
    std::array<int, 3> kept{1, 1, 1};
    std::size_t n = 0;
    for (int extent : {w, h, s})
      if (extent != 1) kept[n++] = extent;
    return kept;
  }
};

}  // namespace Valdoran::ImageMath::internal
