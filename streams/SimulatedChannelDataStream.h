#pragma once

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/ChannelDataLayout.h"
#include "imagemath/DeviceStrategy.h"

#include "host/image/DataComponentList.h"
#include "host/image/PixelType.h"
#include "host/stream/ImageStream.h"

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Valdoran {
class GlImage;
class SharedImage;
class SharedImageSet;
namespace GL {
class Program;
class ShaderStorageBuffer;
}  // namespace GL
}  // namespace Valdoran

namespace Valdoran::US {

class PulseLocationTable;
enum class SimusOutcome : int;

/// An image stream that produces channel data without hardware: for every
/// frame acquisition of its acquisition sequence one single-channel image
/// per tick (receive channels x samples x events, in the stream's
/// `ChannelDataLayout`; the samples reach from time zero to the end time,
/// or hold the whole record of an event that starts before time zero),
/// holding Gaussian noise, the transmit pulse on every channel whose element
/// fires, and the echoes of a point-scatterer phantom, with the components
/// `FrameAcquisition`, `FrameGeometryMetadata` and `UltrasoundMetadata`
/// attached and a CUDA device copy made. Pulses are added on the GPU from
/// integer tables computed on the CPU when the scene changes; noise goes
/// through the expression engine. Where OpenGL renders
/// on the CPU, frames are built in memory instead: the noise on the CPU and
/// the pulses by `CpuPulseOverlay`, with the same samples (half-float frames
/// hold halves on both paths).
///
/// Echoes come from the simple point-scatterer model or, when `useSIMUS` is
/// set and SIMUS is available, from the SIMUS simulator; a stream whose
/// SIMUS run fails falls back to the simple echoes for good.
///
/// Threads: the GUI thread constructs, configures and calls the setters (it
/// is the only thread allowed to run SIMUS); the host's stream worker calls
/// `doWork` with an OpenGL context current. One mutex guards the state;
/// frames are emitted outside it. The getters take no lock and are meant
/// for the GUI thread.
///
/// Stored form: "useSIMUS", "cacheSIMUSechos", "pixelType" (OpenGL type
/// code), "targetFrameRate", "echoAmplitude", "transmitAmplitude",
/// "noiseAmplitude", "phantomOrigin", "phantomType", and the sub-blocks
/// "sequence" and "channelDataLayout".
class SimulatedChannelDataStream : public ImageStream {
 public:
  /// Phantom shapes; other values give a phantom without scatterers.
  enum class PhantomType : int {
    /// One scatterer at the phantom origin.
    Point = 0,
    /// 66 scatterers on a 5 mm grid: 11 across (x from -25 to 25 mm), 6 deep
    /// (y from 0 to 25 mm below the origin), x changing slowest.
    Grid5mm = 1,
  };

  /// The lowest frame rate the stream paces at; rates below it (and rates
  /// that are not finite numbers) are replaced by it, with a warning.
  static constexpr double MinimumFrameRate = 0.01;

  /// Builds the compute program (throws std::runtime_error when it cannot be
  /// made), prepares SIMUS and places the phantom. The constructing thread
  /// becomes the only one that may run SIMUS; it needs OpenGL.
  SimulatedChannelDataStream();
  /// Closes the stream, waits for pending OpenGL work and releases the
  /// frames, waveforms and tables with a context current before the rest.
  ~SimulatedChannelDataStream() override;

  bool supportsPausing() const override { return true; }
  std::string uuid() const override { return "SimulatedChannelDataStream"; }
  bool workerThreadRequiresOpenGl() const override { return true; }
  /// The number of frame acquisitions of the sequence: images per item.
  int size() const override;

  /// Reads the stored values; the stored sequence is read aside and replaces
  /// the held one only when both it and the stream take it (as
  /// `setAcquisitionSequence` does), so a refused one leaves the sequence and
  /// its frames as they were.
  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

  double targetFrameRate() const { return m_targetFrameRate.load(); }
  Eigen::Vector3d phantomOrigin() const { return m_phantomOrigin; }
  Eigen::Vector3d interEventPhantomMotion() const { return m_interEventPhantomMotion; }
  PhantomType phantomType() const { return m_phantomType; }
  AcquisitionSequence const& acquisitionSequence() const { return m_acquisitionSequence; }
  double echoAmplitude() const { return m_echoAmplitude; }
  double transmitAmplitude() const { return m_transmitAmplitude; }
  double noiseAmplitude() const { return m_noiseAmplitude; }
  bool useSIMUS() const { return m_useSIMUS; }
  bool cacheSIMUSechos() const { return m_cacheSIMUSechos; }
  PixelType pixelType() const { return m_pixelType; }
  /// How the last SIMUS update went, one outcome per frame acquisition it
  /// tried, in sequence order (it stops at the first failure); empty when
  /// it did not simulate. For telling the user where the echoes came from.
  std::vector<SimusOutcome> const& simusOutcomes() const { return m_simusOutcomes; }

  void setTargetFrameRate(double rate);
  void setEchoAmplitude(double amplitude);
  void setTransmitAmplitude(double amplitude);
  void setNoiseAmplitude(double amplitude);
  void setCacheSIMUSechos(bool cache);
  void setPixelType(PixelType type);
  void setPhantomOrigin(Eigen::Vector3d const& origin);
  void setInterEventPhantomMotion(Eigen::Vector3d const& motion);
  void setPhantomType(PhantomType type);
  void setChannelDataLayout(ChannelDataLayout const& layout);
  void setUseSIMUS(bool use);
  /// Takes a sequence whose every frame acquisition has events (otherwise an
  /// error is logged and nothing changes), builds each frame's components
  /// and the SIMUS echoes. Inconsistent events only warn. A sequence that
  /// fails its consistency check (changed through its accessors) throws
  /// `std::invalid_argument` and changes nothing either.
  void setAcquisitionSequence(AcquisitionSequence const& sequence);

  /// The current frames (rebuilt first when due), each a copy with a copy of
  /// its component list, in frame order. Needs an OpenGL context (the
  /// thread's own is used when none is current).
  std::vector<std::pair<std::unique_ptr<SharedImage>, DataComponentList>> getNextAcquisition();

 protected:
  // The host's state machine does every state change.
  bool openImpl() override { return true; }
  bool closeImpl() override { return true; }
  bool startImpl() override { return true; }
  bool stopImpl() override { return true; }
  bool pauseImpl() override { return true; }
  bool resumeImpl() override { return true; }
  /// One tick: rebuilds the frames when due, emits a copy of them stamped
  /// with the device time and the arrival time, and asks to be called again
  /// one frame period after the tick began.
  WorkResult doWork() override;

 private:
  struct Impl;
  /// Tests read the private state through it.
  friend struct SimulatedChannelDataStreamInspector;

  // Scene set-up, with the mutex held.
  /// `setAcquisitionSequence`; false when the sequence was refused (logged).
  bool takeAcquisitionSequence(AcquisitionSequence const& sequence);
  std::vector<double> computePerEventStartTimes(int frame) const;
  void updateScatterers();
  void updateWaveforms();
  void updateTransmitWaveform(int frame);
  void updateSimpleScatteredWaveform(int frame);
  void updateSimusData();
  /// Applies `change` to the phantom under the mutex, then rebuilds the
  /// scatterers and the SIMUS echoes and marks the frames for rebuild.
  template <typename Change>
  void changePhantom(Change&& change);

  // Frame synthesis, with the mutex held.
  bool updateRequired() const;
  void updateImages();
  void updateImage(int frame);
  void addSimusEchoes(SharedImage& frame, SharedImage& echoes, int samples, ImageMath::DeviceStrategy strategy);
  void overlayPulses(SharedImage& image, GlImage const& pulse, GL::ShaderStorageBuffer& locations,
                     int pulsesPerChannel, int channels, int events);
  /// Copies of the frames that have an image and a component list, with
  /// their lists; frames without either are left out.
  std::vector<std::pair<std::unique_ptr<SharedImage>, DataComponentList>> copyFrames() const;
  /// Logs `problem` of frame `frame` at error level unless it was the last
  /// one logged for that frame (frames are rebuilt many times a second).
  void reportFrameProblem(int frame, std::string const& problem);

  /// The rate the next tick paces at: the target, or the minimum when the
  /// target is below it or not a number.
  double pacingRate();
  /// Releases the frames, waveforms, tables and the program.
  void releaseGpuResources();

  bool m_useSIMUS = true;
  std::atomic<bool> m_cacheSIMUSechos{true};
  PixelType m_pixelType = PixelType::Short;
  // Written under the mutex, read by ticks without it.
  std::atomic<double> m_targetFrameRate{30.0};
  int m_frameCounter = 0;
  double m_deviceTimestamp = 0.0;
  Eigen::Vector3d m_phantomOrigin{0.0, 10.0, 0.0};
  Eigen::Vector3d m_interEventPhantomMotion{0.0, 0.0, 0.0};
  PhantomType m_phantomType = PhantomType::Point;
  std::vector<Eigen::Vector3d> m_scatterers;
  AcquisitionSequence m_acquisitionSequence;
  ChannelDataLayout m_channelDataLayout;
  double m_echoAmplitude = 10.0;
  double m_transmitAmplitude = 50.0;
  double m_noiseAmplitude = 0.5;
  bool m_dirty = true;
  std::unique_ptr<GL::Program> m_addWaveformsProgram;
  std::vector<std::unique_ptr<SharedImage>> m_frameImages;
  std::vector<DataComponentList> m_frameComponents;
  std::vector<std::unique_ptr<SharedImage>> m_transmitPulses;
  std::vector<std::unique_ptr<GL::ShaderStorageBuffer>> m_transmitPulseLocations;
  std::vector<std::unique_ptr<SharedImage>> m_simusEchoes;
  std::vector<SimusOutcome> m_simusOutcomes;
  std::vector<std::unique_ptr<SharedImage>> m_echoPulses;
  std::vector<std::unique_ptr<GL::ShaderStorageBuffer>> m_echoPulseLocations;
  std::vector<int> m_echoPulsesPerChannel;
  // The location tables in memory, for frames whose pulses the CPU adds.
  std::vector<std::shared_ptr<PulseLocationTable const>> m_transmitTables;
  std::vector<std::shared_ptr<PulseLocationTable const>> m_echoTables;
  std::vector<std::string> m_frameProblems;
  // Set when an unusable rate was reported, until a usable one is seen.
  std::atomic<bool> m_rateWarned{false};
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Valdoran::US
