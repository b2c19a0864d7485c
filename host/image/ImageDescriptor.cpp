/*
 * Implements the image descriptor's size arithmetic, texture-to-image mapping, comparisons and
 * text form.
 */
#include "ImageDescriptor.h"

#include <Eigen/Geometry>

#include <cmath>
#include <sstream>

namespace Valdoran {

ImageDescriptor::ImageDescriptor(PixelType type, Eigen::Vector3i const& dimensions, int channels)
    : m_pixelType(type), m_dimensions(dimensions), m_channels(channels) {}

// The flag has no effect; spacing, channels and type stay as they were.
void ImageDescriptor::setDimensions(Eigen::Vector3i const& dimensions, int /*flag*/) { m_dimensions = dimensions; }

void ImageDescriptor::setSpacing(Eigen::Vector3d const& spacing, bool isMetric) {
  m_spacing = spacing;
  m_isMetric = isMetric;
}

bool ImageDescriptor::isValid() const {
  // Any extent below 1, such as the default 0x0x1, makes the descriptor invalid.
  return m_dimensions.minCoeff() >= 1 && m_channels >= 1 && Utils::isMemoryPixelType(m_pixelType);
}

std::size_t ImageDescriptor::pixelCount() const {
  // A zero or negative extent gives zero pixels instead of a product of negative sizes.
  if (m_dimensions.minCoeff() <= 0) return 0;
  return static_cast<std::size_t>(m_dimensions[0]) * static_cast<std::size_t>(m_dimensions[1]) *
         static_cast<std::size_t>(m_dimensions[2]);
}

Eigen::Vector3d ImageDescriptor::extent() const { return m_dimensions.cast<double>().cwiseProduct(m_spacing); }

Eigen::Matrix4d ImageDescriptor::textureToImageMatrix() const {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  Eigen::Vector3d e = extent();
  // Each axis scales by the extent and shifts by half of it: extent 64 maps t 0 to -32 and t 1 to
  // 32.
  for (int i = 0; i < 3; ++i) {
    m(i, i) = e[i];
    m(i, 3) = -0.5 * e[i];
  }
  return m;
}

bool ImageDescriptor::isApprox(ImageDescriptor const& other, int flags) const {
  if (m_pixelType != other.m_pixelType || m_dimensions != other.m_dimensions || m_channels != other.m_channels)
    return false;
  if (flags & CompareSpacing) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(m_spacing[i] - other.m_spacing[i]) > 1e-9 * std::max(1.0, std::abs(m_spacing[i]))) return false;
  }
  // isMetric is not compared here, unlike in operator==, which compares every field exactly.
  if ((flags & CompareShiftScale) && (m_shift != other.m_shift || m_scale != other.m_scale)) return false;
  return true;
}

bool ImageDescriptor::operator==(ImageDescriptor const& other) const {
  return m_pixelType == other.m_pixelType && m_dimensions == other.m_dimensions && m_channels == other.m_channels &&
         m_spacing == other.m_spacing && m_isMetric == other.m_isMetric && m_shift == other.m_shift &&
         m_scale == other.m_scale;
}

std::string ImageDescriptor::toString() const {
  std::ostringstream s;
  s << Utils::pixelTypeName(m_pixelType) << " " << width() << "x" << height() << "x" << slices() << " x"
    << m_channels << " (" << m_spacing[0] << ", " << m_spacing[1] << ", " << m_spacing[2] << ")"
    << (m_isMetric ? " mm" : "");
  // Shift and scale are written only when they differ from the identity values 0 and 1.
  if (m_shift != 0.0 || m_scale != 1.0) s << " shift " << m_shift << " scale " << m_scale;
  return s.str();
}

std::ostream& operator<<(std::ostream& out, ImageDescriptor const& descriptor) { return out << descriptor.toString(); }

}  // namespace Valdoran
