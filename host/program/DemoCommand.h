#pragma once

#include "host/core/Properties.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <ostream>
#include <string>

namespace Valdoran {

/// `valdoran demo [OUTPUT.png]`: the system's image formation on data it makes
/// itself. It synthesises one frame of channel data (point scatterers, one
/// plane wave from a linear array), has the loaded plugins' "Beamforming"
/// algorithm (found in the factory registry by its display name, as the host
/// finds algorithms) beamform it, and writes the result as an 8-bit PNG image
/// (the magnitude of the beamformed values, scaled to the largest one). The
/// beamformed image then goes through "Scan-conversion for Ultrafast Imaging"
/// into a metric image, written beside it as OUTPUT-scan-converted.png.
///
/// The plugins must be loaded before `run`.
class DemoCommand {
 public:
  static constexpr char const* DefaultOutputPath = "valdoran-demo.png";

  explicit DemoCommand(std::string outputPath = DefaultOutputPath) : m_outputPath(std::move(outputPath)) {}

  /// Runs the demonstration; reports progress to `out` and problems to `err`.
  /// Returns the program's exit code (0 on success).
  int run(std::ostream& out, std::ostream& err) const;

 private:
  /// The path of the scan-converted image: OUTPUT with "-scan-converted"
  /// before its extension.
  std::string scanConvertedPath() const;

 private:
  /// Runs the display-named algorithm over `input`, configured with
  /// `settings`; null (after reporting) on failure.
  std::unique_ptr<SharedImageSet> runAlgorithm(std::string const& name, SharedImageSet& input,
                                               Properties const& settings, std::ostream& err) const;
  bool writePng(SharedImage& image, std::string const& path, std::ostream& err) const;

  std::string m_outputPath;
};

}  // namespace Valdoran
