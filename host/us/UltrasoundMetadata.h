#pragma once

#include "host/core/DataComponentBase.h"

#include <Eigen/Core>

namespace Valdoran::US {

/// Data component describing how ultrasound images were acquired and what
/// they show.
///
/// Stored form: one parameter per field, under the names of the getters
/// ("imagingMode", "scanConverted", "depthRange", "focalDepth",
/// "numScanlines", "samplesPerScanline", "transmitFrequency",
/// "speedOfSound"); `configure` reads those present.
class UltrasoundMetadata : public DataComponent<UltrasoundMetadata> {
 public:
  /// Imaging mode of frames formed in software from raw channel data.
  static constexpr int ChannelDataImaging = 6;

  std::string id() const override { return "UltrasoundMetadata"; }

  /// How the frames were formed: 0 unknown, `ChannelDataImaging` (6) for
  /// frames beamformed from channel data.
  int imagingMode() const { return m_imagingMode; }
  void setImagingMode(int mode) { m_imagingMode = mode; }
  /// True when the images are scan-converted (a metric Cartesian grid), false
  /// for prescan images whose columns follow the lines. True by default.
  bool isScanConverted() const { return m_scanConverted; }
  void setScanConverted(bool scanConverted) { m_scanConverted = scanConverted; }
  /// Imaged depth range (start, end) in mm.
  Eigen::Vector2d const& depthRange() const { return m_depthRange; }
  void setDepthRange(double start, double end) { m_depthRange = {start, end}; }
  /// Focal depth of the transmit in mm, 0 when unfocused.
  double focalDepth() const { return m_focalDepth; }
  void setFocalDepth(double depth) { m_focalDepth = depth; }
  int numScanlines() const { return m_numScanlines; }
  void setNumScanlines(int lines) { m_numScanlines = lines; }
  int samplesPerScanline() const { return m_samplesPerScanline; }
  void setSamplesPerScanline(int samples) { m_samplesPerScanline = samples; }
  /// Transmit centre frequency in Hz.
  double transmitFrequency() const { return m_transmitFrequency; }
  void setTransmitFrequency(double hertz) { m_transmitFrequency = hertz; }
  /// Speed of sound in mm/s.
  double speedOfSound() const { return m_speedOfSound; }
  void setSpeedOfSound(double millimetresPerSecond) { m_speedOfSound = millimetresPerSecond; }

  /// Every field exactly equal.
  bool operator==(UltrasoundMetadata const& other) const;
  bool operator!=(UltrasoundMetadata const& other) const { return !(*this == other); }

  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

 private:
  int m_imagingMode = 0;
  bool m_scanConverted = true;
  Eigen::Vector2d m_depthRange = Eigen::Vector2d::Zero();
  double m_focalDepth = 0.0;
  int m_numScanlines = 0;
  int m_samplesPerScanline = 0;
  double m_transmitFrequency = 0.0;
  double m_speedOfSound = 1.54e6;
};

}  // namespace Valdoran::US
