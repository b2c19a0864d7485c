#pragma once

#include "PixelType.h"

#include <Eigen/Core>

#include <cstdint>
#include <ostream>
#include <string>

namespace Valdoran {

/// Describes an image: element type, extents, channels per pixel, spacing and
/// the affine relation between stored and true values
/// (value = stored / scale - shift; stored = (value + shift) * scale).
///
/// Elements lie in memory channel-interleaved, rows contiguous, slices outermost:
/// element (x, y, z, c) is at ((z * height + y) * width + x) * channels + c.
class ImageDescriptor {
 public:
  /// Flags of `isApprox`: which parts to compare besides type, extents and channels.
  enum CompareFlags : int { CompareSpacing = 1, CompareShiftScale = 2, CompareAll = 3 };

  ImageDescriptor() = default;
  ImageDescriptor(PixelType type, Eigen::Vector3i const& dimensions, int channels = 1);

  PixelType pixelType() const { return m_pixelType; }
  void setPixelType(PixelType type) { m_pixelType = type; }

  int channels() const { return m_channels; }
  void setChannels(int channels) { m_channels = channels; }

  int width() const { return m_dimensions[0]; }
  int height() const { return m_dimensions[1]; }
  int slices() const { return m_dimensions[2]; }
  Eigen::Vector3i const& dimensions() const { return m_dimensions; }
  /// Sets the extents. `flag` is accepted for callers that pass one; the
  /// spacing is never changed by it.
  void setDimensions(Eigen::Vector3i const& dimensions, int flag = 0);

  Eigen::Vector3d const& spacing() const { return m_spacing; }
  bool isMetric() const { return m_isMetric; }
  void setSpacing(Eigen::Vector3d const& spacing, bool isMetric = true);

  double shift() const { return m_shift; }
  double scale() const { return m_scale; }
  void setShift(double shift) { m_shift = shift; }
  void setScale(double scale) { m_scale = scale; }

  /// Positive extents and channel count, and a pixel type that has a size.
  bool isValid() const;

  std::size_t pixelCount() const;
  std::size_t elementCount() const { return pixelCount() * static_cast<std::size_t>(m_channels); }
  std::size_t typeSize() const { return Utils::pixelTypeSize(m_pixelType); }
  std::size_t byteSize() const { return elementCount() * typeSize(); }
  /// Index of element (x, y, z, c) in memory.
  std::size_t index(int x, int y, int z, int c = 0) const {
    return ((static_cast<std::size_t>(z) * height() + y) * width() + x) * channels() + c;
  }

  /// Image extent in millimetres (extent times spacing per axis).
  Eigen::Vector3d extent() const;

  /// Maps normalised texture coordinates (0..1 over the pixel edges) to image
  /// coordinates in millimetres, whose origin is the centre of the image:
  /// p = (t - 0.5) * extent per axis.
  Eigen::Matrix4d textureToImageMatrix() const;

  /// Same type, extents and channels, and per `flags` spacing (within 1e-9
  /// relative) and shift/scale.
  bool isApprox(ImageDescriptor const& other, int flags = CompareAll) const;
  bool operator==(ImageDescriptor const& other) const;
  bool operator!=(ImageDescriptor const& other) const { return !(*this == other); }

  /// A short text such as "float 64x128x1 x2 (0.1, 0.2, 1) mm".
  std::string toString() const;

 private:
  PixelType m_pixelType = PixelType::UChar;
  Eigen::Vector3i m_dimensions{0, 0, 1};
  int m_channels = 1;
  Eigen::Vector3d m_spacing{1.0, 1.0, 1.0};
  bool m_isMetric = false;
  double m_shift = 0.0;
  double m_scale = 1.0;
};

std::ostream& operator<<(std::ostream& out, ImageDescriptor const& descriptor);

}  // namespace Valdoran
