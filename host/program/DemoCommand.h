#pragma once

#include "host/core/Properties.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <ostream>
#include <string>

namespace Valdoran {

/// `valdoran demo [OUTPUT.png]`: the system's image formation on data it makes
/// itself. It synthesises one frame of channel data (point scatterers, one
/// plane wave from a linear array) and runs the loaded plugins' algorithms on
/// it, each found in the factory registry by its display name as the host
/// finds algorithms: "Beamforming" forms the radio-frequency image, "Envelope
/// Detection" demodulates it to IQ data (decimated by 2), "Log Compression"
/// turns their magnitude into an 8-bit B-mode image of the dynamic range
/// below the brightest echo, written as OUTPUT, and "Scan-conversion for
/// Ultrafast Imaging" places the B-mode image in metric space, written beside
/// it as OUTPUT-scan-converted.png.
///
/// The plugins must be loaded before `run`.
class DemoCommand {
 public:
  static constexpr char const* DefaultOutputPath = "valdoran-demo.png";
  /// Decibels below the brightest echo that the B-mode image shows.
  static constexpr double DynamicRange = 50.0;

  explicit DemoCommand(std::string outputPath = DefaultOutputPath) : m_outputPath(std::move(outputPath)) {}

  /// Runs the demonstration; reports progress to `out` and problems to `err`.
  /// Returns the program's exit code (0 on success).
  int run(std::ostream& out, std::ostream& err) const;

  /// Whether both output images can be written (the folder exists and takes
  /// files, neither path is a folder), tried before anything is computed;
  /// reports to `err` when not. Nothing is left behind by the check.
  bool canWriteOutput(std::ostream& err) const;

 private:
  /// The path of the scan-converted image: OUTPUT with "-scan-converted"
  /// before its extension.
  std::string scanConvertedPath() const;

 private:
  /// Runs the display-named algorithm over `input`, configured with
  /// `settings`; null (after reporting) on failure.
  std::unique_ptr<SharedImageSet> runAlgorithm(std::string const& name, SharedImageSet& input,
                                               Properties const& settings, std::ostream& err) const;
  /// Writes the first slice as an 8-bit gray PNG: 8-bit images as they are,
  /// others scaled so that their largest magnitude is white.
  bool writePng(SharedImage& image, std::string const& path, std::ostream& err) const;
  /// The largest magnitude over the channels of a pixel.
  static double largestMagnitude(SharedImage const& image);

  std::string m_outputPath;
};

}  // namespace Valdoran
