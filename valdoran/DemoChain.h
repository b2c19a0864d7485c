#pragma once

#include "host/image/SharedImage.h"

#include <QImage>

#include <chrono>
#include <ostream>
#include <string>

namespace Valdoran {
class DemoPipeline;
namespace US {
class AcquisitionSequence;
}

/// The live imaging chain that `valdoran demo` and `valdoran gui` show,
/// built from the loaded plugins as a host builds it.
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
/// With SIMUS the stream's echoes come from the SIMUS simulator run through
/// the Python plugin (pymust in its environment) instead of its simple point
/// echoes; the simulation runs once, when the stream is created, with a
/// progress line, and is kept in the stream's simulation cache, which serves
/// the following runs. The line that ends it says whether the echoes were
/// read from the cache, simulated and stored there, or simulated without
/// it. A stream that falls back to simple echoes fails the build; so does a
/// Ctrl-C while SIMUS runs, which is reported as the interruption it is.
///
/// The plugins must be loaded before `build`.
class DemoChain {
 public:
  /// Decibels below 0 dB that the B-mode images show.
  static constexpr double DynamicRange = 40.0;
  /// The rate the simulated stream emits at.
  static constexpr double TargetFrameRate = 30.0;
  /// How long a frame may take to come through the chain.
  static constexpr std::chrono::seconds FrameTimeout{120};

  /// `command` names the command in messages ("valdoran demo").
  DemoChain(std::string command, bool simus) : m_command(std::move(command)), m_simus(simus) {}

  /// Creates the source, sets the display gain from its first frame and
  /// attaches the stages, not started; reports progress to `out` and
  /// problems to `err`. False when the chain cannot be built.
  bool build(DemoPipeline& pipeline, std::ostream& out, std::ostream& err);
  /// Whether the build failed because the user interrupted SIMUS.
  bool interrupted() const { return m_interrupted; }

  /// The first slice as an 8-bit gray picture: 8-bit images as they are,
  /// others scaled so that their largest magnitude is white; invalid samples
  /// are black. A null image when the image cannot be read.
  static QImage grayImage(SharedImage const& image);

 private:
  /// The largest magnitude over the channels of a pixel, from row `firstRow` down.
  static double largestMagnitude(SharedImage const& image, int firstRow);
  /// Creates the source stream; with SIMUS, reports the simulation (or that
  /// the cache served it) and fails when the stream fell back.
  bool createSource(DemoPipeline& pipeline, US::AcquisitionSequence const& sequence, std::ostream& out,
                    std::ostream& err);

  std::string m_command;
  bool m_simus = false;
  bool m_interrupted = false;
};

}  // namespace Valdoran
