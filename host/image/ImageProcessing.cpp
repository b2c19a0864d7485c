/*
 * Creates new memory images that pad or crop an existing image, copying pixel bytes straight from
 * the source's memory copy, which memoryOf obtains. Each result starts zero-filled from
 * MemImage::create and takes its modality and a matrix through withAttributesOf. The image's
 * origin is its centre, so changing the extent moves the centre, and movedMatrix turns that move
 * in pixels into a translation.
 */
#include "ImageProcessing.h"

#include "ImageSizeLimits.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Valdoran::ImageProcessing {
namespace {

/// The matrix of an image whose centre moved by `shift` pixels.
Eigen::Matrix4d movedMatrix(SharedImage const& image, Eigen::Vector3d const& shift) {
  // The shift is scaled by the spacing and applied on the right, so it moves along the image's own
  // axes; 2 pixels at spacing 0.5 translate by 1.0.
  Eigen::Vector3d const spacing = image.descriptor().spacing();
  Eigen::Affine3d translation(Eigen::Translation3d(shift.cwiseProduct(spacing)));
  return image.matrix() * translation.matrix();
}

std::unique_ptr<SharedImage> withAttributesOf(SharedImage const& image, std::unique_ptr<MemImage> pixels,
                                              Eigen::Matrix4d const& matrix) {
  auto result = std::make_unique<SharedImage>(std::move(pixels));
  result->setModality(image.modality());
  result->setMatrix(matrix);
  return result;
}

std::shared_ptr<MemImage const> memoryOf(SharedImage const& image) {
  // The type is checked first so that a pixel type without memory form gets its own message;
  // sharedMem may then download or allocate the pixels.
  if (!Utils::isMemoryPixelType(image.descriptor().pixelType()))
    throw std::invalid_argument("The image's pixel type has no memory form");
  auto memory = image.sharedMem();
  if (!memory) throw std::invalid_argument("The image has no memory copy");
  return memory;
}

}  // namespace

std::unique_ptr<SharedImage> createPadded(SharedImage const& image, int mode, Eigen::Vector3i const& lower,
                                          Eigen::Vector3i const& upper, bool keepPlacement) {
  if ((lower.array() < 0).any() || (upper.array() < 0).any())
    throw std::invalid_argument("createPadded: the padding must not be negative");
  if (mode != Zero && mode != Clamp) throw std::invalid_argument("createPadded: unknown padding mode");
  auto const source = memoryOf(image);
  ImageDescriptor const& in = source->descriptor();
  Eigen::Vector3i const dims = in.dimensions() + lower + upper;
  if (auto problem = ImageSizeLimits::problem(dims.x(), dims.y(), dims.z(), in.channels()))
    throw std::invalid_argument("createPadded: " + *problem);

  ImageDescriptor out = in;
  out.setDimensions(dims);
  auto pixels = MemImage::create(out);
  std::size_t const pixelBytes = in.typeSize() * static_cast<std::size_t>(in.channels());
  auto const* from = static_cast<unsigned char const*>(source->data());
  auto* to = static_cast<unsigned char*>(pixels->data());
  for (int z = 0; z < dims.z(); ++z)
    for (int y = 0; y < dims.y(); ++y)
      for (int x = 0; x < dims.x(); ++x) {
        // With lower.x = 2, output x = 0 maps to source p.x = -2, which is outside.
        Eigen::Vector3i const p = Eigen::Vector3i(x, y, z) - lower;
        bool const inside = (p.array() >= 0).all() && (p.array() < in.dimensions().array()).all();
        if (!inside && mode == Zero) continue;  // created zero-filled
        // Clamping to 0 .. dimensions - 1 picks the nearest edge pixel and leaves inside pixels
        // unchanged; p.x = -2 becomes 0.
        Eigen::Vector3i const q = p.cwiseMax(Eigen::Vector3i::Zero()).cwiseMin(in.dimensions() - Eigen::Vector3i::Ones());
        std::memcpy(to + out.index(x, y, z) * in.typeSize(), from + in.index(q.x(), q.y(), q.z()) * in.typeSize(),
                    pixelBytes);
      }
  // The new centre lies at (n + upper - lower) / 2 in old pixel coordinates, against n / 2 before;
  // lower 4 and upper 0 move it by -2.
  Eigen::Vector3d const shift = 0.5 * (upper - lower).cast<double>();
  return withAttributesOf(image, std::move(pixels), keepPlacement ? movedMatrix(image, shift) : image.matrix());
}

std::unique_ptr<SharedImage> createCropped(SharedImage const& image, Eigen::Vector3i const& origin,
                                           Eigen::Vector3i const& size) {
  auto const source = memoryOf(image);
  ImageDescriptor const& in = source->descriptor();
  if ((origin.array() < 0).any() || (size.array() < 1).any() ||
      ((origin + size).array() > in.dimensions().array()).any())
    throw std::out_of_range("createCropped: the region lies outside the image");

  ImageDescriptor out = in;
  out.setDimensions(size);
  auto pixels = MemImage::create(out);
  // Rows along x are contiguous in both images, so one copy per row suffices.
  std::size_t const rowBytes = in.typeSize() * static_cast<std::size_t>(in.channels()) * size.x();
  auto const* from = static_cast<unsigned char const*>(source->data());
  auto* to = static_cast<unsigned char*>(pixels->data());
  for (int z = 0; z < size.z(); ++z)
    for (int y = 0; y < size.y(); ++y)
      std::memcpy(to + out.index(0, y, z) * in.typeSize(),
                  from + in.index(origin.x(), origin.y() + y, origin.z() + z) * in.typeSize(), rowBytes);
  // With n = 100, origin 10 and size 20, the new centre at 20 against the old one at 50 gives 10 +
  // (20 - 100) / 2 = -30 pixels.
  Eigen::Vector3d const shift =
      origin.cast<double>() + 0.5 * (size - in.dimensions()).cast<double>();
  return withAttributesOf(image, std::move(pixels), movedMatrix(image, shift));
}

}  // namespace Valdoran::ImageProcessing
