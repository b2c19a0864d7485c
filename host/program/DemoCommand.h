#pragma once

#include "host/image/SharedImage.h"

#include <ostream>
#include <string>

namespace Valdoran {
class DemoPipeline;
namespace US {
class AcquisitionSequence;
}

/// `valdoran demo [OUTPUT.png]`: live image formation on data the system
/// makes itself, built from the loaded plugins as a host builds it.
///
/// The simulated channel-data stream ("Simulated Ultrasound Channel Data")
/// plays a plane-wave sequence of a linear array (192 elements at 0.2 mm,
/// 5 MHz pulses of 2 cycles sampled at 40 MHz down to 40 mm, seven angles
/// from -14.3 to 14.3 degrees) on its 5 mm grid phantom, with noise, at 30
/// frames per second. Stream executors ("Execute Stream Algorithm") then run
/// on every frame: "Filter Channel Data" (the receive band-pass, 2.5 to 7.5
/// MHz), "Beamforming" with the settings a sonographer would choose
/// (receive f-number 1.5, Hamming apodisation, the seven angles compounded
/// coherently, scaled by 1/16 to stay within the frames' 16 bits),
/// "Envelope Detection" (demodulation at 5 MHz, decimation by 2), "Log
/// Compression" (8-bit B-mode values 40 dB deep; 0 dB is the brightest echo
/// below the transmit pulse of a first frame, measured once before the chain
/// starts, as a fixed gain) and "Scan-conversion for Ultrafast Imaging" (the
/// metric image).
///
/// With SIMUS (`valdoran demo --simus`) the stream's echoes come from the
/// SIMUS simulator run through the Python plugin (pymust in its
/// environment) instead of its simple point echoes; the simulation runs
/// once, when the stream is created, with a progress line, and is kept in
/// the stream's simulation cache, which serves the following runs. A stream
/// that falls back to simple echoes fails the command.
///
/// `FrameCount` frames leaving the chain are written as OUTPUT-001.png,
/// OUTPUT-002.png, ... (OUTPUT without its ".png"), the last one also as
/// OUTPUT, with a progress line per frame and the frame rate reached at the
/// end of the chain.
///
/// The plugins must be loaded before `run`.
class DemoCommand {
 public:
  static constexpr char const* DefaultOutputPath = "valdoran-demo.png";
  /// Decibels below 0 dB that the B-mode images show.
  static constexpr double DynamicRange = 40.0;
  /// B-mode frames written.
  static constexpr int FrameCount = 8;
  /// The rate the simulated stream emits at.
  static constexpr double TargetFrameRate = 30.0;

  explicit DemoCommand(std::string outputPath = DefaultOutputPath, bool simus = false)
      : m_outputPath(std::move(outputPath)), m_simus(simus) {}

  /// Runs the demonstration; reports progress to `out` and problems to `err`.
  /// Returns the program's exit code (0 on success).
  int run(std::ostream& out, std::ostream& err) const;

  /// Whether every output image can be written (the folder exists and takes
  /// files, no path is a folder), tried before anything is computed;
  /// reports to `err` when not. Nothing is left behind by the check.
  bool canWriteOutput(std::ostream& err) const;

  /// The path of frame `frame` (from 1): OUTPUT with "-NNN" before ".png".
  std::string framePath(int frame) const;

 private:
  /// Writes the first slice as an 8-bit gray PNG: 8-bit images as they are,
  /// others scaled so that their largest magnitude is white.
  bool writePng(SharedImage const& image, std::string const& path, std::ostream& err) const;
  /// The largest magnitude over the channels of a pixel, from row `firstRow` down.
  static double largestMagnitude(SharedImage const& image, int firstRow);
  /// Creates the source stream; with SIMUS, reports the simulation (or that
  /// the cache served it) and fails when the stream fell back.
  bool createSource(DemoPipeline& pipeline, US::AcquisitionSequence const& sequence, std::ostream& out,
                    std::ostream& err) const;

  std::string m_outputPath;
  bool m_simus = false;
};

}  // namespace Valdoran
