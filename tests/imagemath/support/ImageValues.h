#pragma once

#include "imagemath/evaluation/BoundedNoise.h"

#include "host/image/SharedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace Valdoran::ImageMath::Test {

/// Writes f(x, y, z, c) into every element of the image's memory copy
/// (which becomes its current representation).
template <typename T>
void fillImage(SharedImage& image, std::function<T(int, int, int, int)> const& f) {
  auto& typed = dynamic_cast<TypedImage<T>&>(*image.mem());
  ImageDescriptor const& d = typed.descriptor();
  for (int z = 0; z < d.slices(); ++z)
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x)
        for (int c = 0; c < d.channels(); ++c) typed.at(x, y, z, c) = f(x, y, z, c);
  image.setDirtyMem();
}

/// A memory image of element type T filled with f.
template <typename T>
std::unique_ptr<SharedImage> imageOf(Eigen::Vector3i const& dimensions, int channels,
                                     std::function<T(int, int, int, int)> const& f,
                                     PixelType type = Utils::pixelTypeId<T>()) {
  auto image = std::make_unique<SharedImage>(ImageDescriptor(type, dimensions, channels));
  fillImage<T>(*image, f);
  return image;
}

/// Element (x, y, z, c) of the image's memory copy (downloaded when needed).
template <typename T>
T elementOf(SharedImage const& image, int x, int y, int z = 0, int c = 0) {
  auto memory = image.sharedMem();
  auto const* typed = dynamic_cast<TypedImage<T> const*>(memory.get());
  if (!typed) {
    ADD_FAILURE() << "the image holds no " << Utils::pixelTypeName(Utils::pixelTypeId<T>()) << " elements";
    return T{};
  }
  return typed->at(x, y, z, c);
}

/// The distance between two floats in units in the last place: the steps
/// from one float to the next that lead from a to b. 0 for equal values
/// (zeros of both signs among them) and for two NaN; the largest int64 for a
/// NaN and a number.
inline std::int64_t unitsApart(float a, float b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::int64_t>::max();
  auto const ordered = [](float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7fffffff) : static_cast<std::int64_t>(bits);
  };
  return std::llabs(ordered(a) - ordered(b));
}

/// The most units in the last place by which noise in a floating-point
/// destination, computed in vector registers, lies from the generator's own
/// values (whose logarithm, cosine and sine are the C library's), for every
/// spread and mean: derived from the bounds of both functions' errors.
inline std::int64_t const kCloseNoiseUnits = internal::BoundedNoise::closeUnits();

}  // namespace Valdoran::ImageMath::Test
