#pragma once

// What the demonstration's B-mode frames show: the 5 mm grid phantom.

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Valdoran::Test {

inline int gray(QImage const& image, int x, int y) { return qGray(image.pixel(x, y)); }

/// The brightest pixel within `radius` of (x0, y0), and where it is.
struct Brightest {
  int value = -1;
  int x = 0;
  int y = 0;
};
inline Brightest brightestNear(QImage const& image, int x0, int y0, int radiusX, int radiusY) {
  Brightest best;
  for (int y = std::max(0, y0 - radiusY); y <= std::min(image.height() - 1, y0 + radiusY); ++y)
    for (int x = std::max(0, x0 - radiusX); x <= std::min(image.width() - 1, x0 + radiusX); ++x)
      if (int const v = gray(image, x, y); v > best.value) best = {v, x, y};
  return best;
}

/// `image` shows the grid phantom of the demonstration's chain, the
/// scan-converted 40 mm frame at `perMillimetre` pixels per millimetre: a
/// bright spot at every scatterer, dark between them and above them. Gray
/// values span the 40 dB of the B-mode: 255 is the brightest echo, each 6.4
/// levels one decibel less.
inline void expectGridPhantomImage(QImage const& image, double perMillimetre) {
  // A spot is at most 21 dB below the brightest echo (the simple echoes of
  // the shallowest row lie 17 dB below those of the deepest); between the
  // spots the image lies at least 30 dB below it.
  int const spotLevel = 120;
  int const darkLevel = 64;
  int const middle = image.width() / 2;
  // The first row of scatterers (10 mm deep) in the middle column; the
  // others lie 5 mm apart from it in both directions.
  int top = 0;
  while (top < image.height() / 2 && brightestNear(image, middle, top, 4, 0).value <= spotLevel) ++top;
  Brightest const first = brightestNear(image, middle, top + 4, 4, 4);
  ASSERT_GT(first.value, spotLevel) << "the scatterer at (0, 10) mm";
  EXPECT_NEAR(first.y / perMillimetre, 12.0, 3.0) << "about 10 mm below the top of the frame";
  int const halfway = static_cast<int>(std::lround(2.5 * perMillimetre));
  // Search radii scale with the image: (3, 6) pixels at 768 / 40 per mm.
  auto const pixels = [&](double atFullSize) {
    return std::max(1, static_cast<int>(std::lround(atFullSize * perMillimetre / (768.0 / 40.0))));
  };
  struct Between {
    char const* where;
    int dx, dy;            // from a spot, in pixels
    int radiusX, radiusY;  // searched around that point
  } const betweens[] = {
      // Bands joined the spots of a row when low frequencies reached the image.
      {"right of", halfway, 0, pixels(3), pixels(6)},
      {"below", 0, halfway, pixels(6), pixels(3)},
      {"right of and below", halfway, halfway, pixels(6), pixels(6)},
  };
  for (int column = -3; column <= 3; ++column)
    for (int row = 0; row < 6; ++row) {
      int const x = first.x + static_cast<int>(std::lround(5.0 * column * perMillimetre));
      int const y = first.y + static_cast<int>(std::lround(5.0 * row * perMillimetre));
      Brightest const spot = brightestNear(image, x, y, 5, 5);
      EXPECT_GT(spot.value, spotLevel) << "scatterer at (" << 5 * column << ", " << 10 + 5 * row << ") mm";
      for (auto const& between : betweens) {
        if ((between.dx > 0 && column == 3) || (between.dy > 0 && row == 5)) continue;
        EXPECT_LT(brightestNear(image, x + between.dx, y + between.dy, between.radiusX, between.radiusY).value,
                  darkLevel)
            << "between the scatterers " << between.where << " (" << 5 * column << ", " << 10 + 5 * row << ") mm";
      }
    }
  // Above the first scatterers (5 mm of depth) nothing echoes: 40 dB down.
  Brightest const nearField = brightestNear(image, middle, first.y - static_cast<int>(7.5 * perMillimetre), 100, 40);
  EXPECT_LT(nearField.value, 10) << "the near field is dark";
}

}  // namespace Valdoran::Test
