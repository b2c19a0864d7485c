#include "SimulatedChannelDataStream.h"

#include "CpuPulseOverlay.h"
#include "FramePulse.h"
#include "PulseLocationTable.h"
#include "SimusEchoSimulation.h"

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/FrameAcquisition.h"
#include "imagemath/ImageMath.h"
#include "python/PythonInterpreter.h"

#include "host/core/Log.h"
#include "host/cuda/DeviceBufferImage.h"
#include "host/cuda/DeviceBufferPool.h"
#include "host/cuda/Utils.h"
#include "host/gl/Commands.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlSharedImage.h"
#include "host/gl/Program.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/image/ImageProcessing.h"
#include "host/image/ImageSizeLimits.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/ImageStreamData.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Valdoran::US {
namespace {

char const* const kSimulatedChannelDataStreamCategory = "SimulatedChannelDataStream";
char const* const kProgramPath = "ValdoranSonbrelPlugin/SimulatedChannelDataAddWaveforms.comp";

/// Loop iterations one invocation of the compute program may run per
/// dispatch: Mesa's software rasteriser ends a loop nest after 65535.
constexpr int kLoopIterationsPerDispatch = 60000;

/// The extents of one frame, taken from event 0 of its frame acquisition
/// (the sample count also from every event's receive start time).
struct FrameExtents {
  int channels = 0;        // C: receive aperture size
  int transmitters = 0;    // A: transmit aperture size
  int events = 0;          // E
  int samples = 0;         // Ns: see `recordSamples`
  double samplingFrequency = 0.0;
  double pulseFrequency = 0.0;
};

int apertureWidth(int first, int last) { return last >= first ? last - first + 1 : 0; }

/// The event whose receive start time is not a finite number, or nothing:
/// such an event places no sample anywhere, and its frame would hold noise
/// alone.
std::optional<std::string> startTimeProblem(std::vector<PulseEchoEvent> const& events) {
  for (std::size_t k = 0; k < events.size(); ++k)
    if (double const start = events[k].receive.startTime; !std::isfinite(start))
      return fmt::format("event {} has a receive start time that is not a finite number ({})", k, start);
  return std::nullopt;
}

/// The samples of every frame (not yet truncated), from event 0's end time
/// and sampling frequency: end time x fs, the samples from time zero, or,
/// when an event's record starts before time zero, the whole periods of the
/// longest such record, floor((end time - start time) x fs), which readers
/// of the frame such as the beamformer take in full. Records from time zero
/// or later leave the first: the earliest start is never taken above zero.
double recordSamples(std::vector<PulseEchoEvent> const& events) {
  auto const& first = events.front().receive;
  double earliest = 0.0;
  for (auto const& event : events) earliest = std::min(earliest, event.receive.startTime);
  return std::max(first.endTime * first.samplingFrequency,
                  std::floor((first.endTime - earliest) * first.samplingFrequency));
}

/// The extents of `acquisition`, or why it gives no frame.
std::optional<FrameExtents> frameExtents(FrameAcquisition const& acquisition, std::string& problem) {
  auto const& events = acquisition.events();
  if (events.empty()) {
    problem = "it has no events";
    return std::nullopt;
  }
  if (auto start = startTimeProblem(events)) {
    problem = *start;
    return std::nullopt;
  }
  auto const& first = events.front();
  FrameExtents extents;
  extents.channels = apertureWidth(first.receive.apertureFirst, first.receive.apertureLast);
  extents.transmitters = apertureWidth(first.transmit.apertureFirst, first.transmit.apertureLast);
  extents.events = static_cast<int>(events.size());
  extents.samplingFrequency = first.receive.samplingFrequency;
  extents.pulseFrequency = first.transmit.pulseFrequency;
  double const samples = recordSamples(events);
  if (auto size = ImageSizeLimits::problem(extents.channels, std::isfinite(samples) ? std::trunc(samples) : -1.0,
                                           extents.events)) {
    problem = *size;
    return std::nullopt;
  }
  extents.samples = static_cast<int>(samples);
  return extents;
}

/// A storage buffer holding `table`; null when it cannot be allocated (logged).
std::unique_ptr<GL::ShaderStorageBuffer> uploadTable(PulseLocationTable const& table) {
  auto buffer = std::make_unique<GL::ShaderStorageBuffer>(GL_STATIC_DRAW);
  buffer->bind();
  if (!table.empty() &&
      !buffer->allocate(table.entries().size() * sizeof(std::int32_t), table.entries().data()))
    return nullptr;
  buffer->unbind();
  return buffer;
}

/// The defines that declare the frame texture's format to the compute program.
std::optional<std::string> addWaveformsDefines(GlImage const& frame) {
  std::string defines;
  auto integer = [&](char const* format, bool isSigned, char const* lowest, char const* highest) {
    defines = fmt::format("#define CHANNEL_DATA_FORMAT {}\n#define {}\n#define CHANNEL_DATA_MIN {}\n"
                          "#define CHANNEL_DATA_MAX {}\n",
                          format, isSigned ? "CHANNEL_DATA_SIGNED" : "CHANNEL_DATA_UNSIGNED", lowest, highest);
  };
  switch (frame.internalFormat()) {
    case GL_R32F: break;
    case GL_R16F: defines = "#define CHANNEL_DATA_FORMAT r16f\n"; break;
    case GL_R8I: integer("r8i", true, "-128", "127"); break;
    case GL_R8UI: integer("r8ui", false, "0", "255"); break;
    case GL_R16I: integer("r16i", true, "-32768", "32767"); break;
    case GL_R16UI: integer("r16ui", false, "0", "65535"); break;
    case GL_R32I: integer("r32i", true, "-2147483648.0", "2147483647.0"); break;
    case GL_R32UI: integer("r32ui", false, "0", "4294967295.0"); break;
    default: return std::nullopt;
  }
  if (!frame.isLayered()) defines += "#define CHANNEL_DATA_SINGLE_LAYER\n";
  return defines;
}

/// Whether entry i of every vector exists and is set.
template <typename... Vectors>
bool present(std::size_t i, Vectors const&... vectors) {
  return ((i < vectors.size() && vectors[i]) && ...);
}

void reportUnsupportedFrame(SharedImage const& frame) {
  VALDORAN_LOG(Log::Error, kSimulatedChannelDataStreamCategory,
               "Pulses cannot be added to a frame of " << frame.descriptor().toString());
}

std::uint64_t millisecondsSinceEpoch() {
  auto const now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

/// Two events agree when their aperture sizes, pulse, sampling frequency and
/// end time agree exactly (NaN agrees with nothing).
bool eventsAgree(PulseEchoEvent const& a, PulseEchoEvent const& b) {
  return a.receive.apertureLast - a.receive.apertureFirst == b.receive.apertureLast - b.receive.apertureFirst &&
         a.transmit.apertureLast - a.transmit.apertureFirst == b.transmit.apertureLast - b.transmit.apertureFirst &&
         a.transmit.pulseFrequency == b.transmit.pulseFrequency && a.transmit.pulseLength == b.transmit.pulseLength &&
         a.receive.samplingFrequency == b.receive.samplingFrequency && a.receive.endTime == b.receive.endTime;
}

}  // namespace

/// The private part: the device-buffer pool's activation, the mutex and the
/// SIMUS state.
struct SimulatedChannelDataStream::Impl {
  CUDA::DeviceBufferPool::ActivationGuard activationGuard;
  std::mutex mutex;
  bool simusAvailable = false;
  std::string simusError;
  std::thread::id mainThread;
  PythonInterpreter* interpreter = nullptr;
  std::string simusScript;
  /// The user interrupted the preparation.
  bool simusInterrupted = false;

  Impl() {
    CUDA::Utils::ensureContext();
    prepareSimus();
  }

  /// Finds the interpreter, imports the modules SIMUS needs and runs the
  /// SIMUS script in it (`prepareSimusInterpreter`); the outcome holds for
  /// the life of the stream (`simusAvailable`, or why not in `simusError`).
  void prepareSimus();
  /// The simulated echoes of one frame acquisition (events in execution
  /// order) and where they came from; no image after logging why not. Only
  /// the constructing thread may simulate.
  SimusEchoes simulateFrame(FrameAcquisition const& acquisition, ChannelDataLayout const& layout,
                            std::vector<Eigen::Vector3d> const& scattererPositions,
                            std::vector<Eigen::Vector3d> const& scattererOffsets, bool useCache);
};

void SimulatedChannelDataStream::Impl::prepareSimus() {
  mainThread = std::this_thread::get_id();
  SimusPreparation preparation = prepareSimusInterpreter();
  interpreter = preparation.interpreter;
  simusScript = std::move(preparation.script);
  simusAvailable = preparation.available;
  simusError = std::move(preparation.error);
  simusInterrupted = preparation.interrupted;
}

SimusEchoes SimulatedChannelDataStream::Impl::simulateFrame(FrameAcquisition const& acquisition,
                                                           ChannelDataLayout const& layout,
                                                           std::vector<Eigen::Vector3d> const& scattererPositions,
                                                           std::vector<Eigen::Vector3d> const& scattererOffsets,
                                                           bool useCache) {
  if (std::this_thread::get_id() != mainThread) {
    VALDORAN_LOG(Log::Error, kSimulatedChannelDataStreamCategory, "Simulation must be performed on the main thread");
    return {};
  }
  if (!simusAvailable) {
    VALDORAN_LOG(Log::Warning, kSimulatedChannelDataStreamCategory, "SIMUS simulation is not available: " << simusError);
    return {nullptr, simusInterrupted ? SimusOutcome::Interrupted : SimusOutcome::Failed};
  }
  if (acquisition.events().empty()) {
    VALDORAN_LOG(Log::Debug, kSimulatedChannelDataStreamCategory, "FrameAcquisition is empty, skipping simulation of echos");
    return {};
  }
  return simulateSimusEchoes(*interpreter, acquisition, layout, scattererPositions, scattererOffsets, useCache);
}

// Construction and destruction ----------------------------------------------

SimulatedChannelDataStream::SimulatedChannelDataStream() : ImageStream(std::string("Simulated Channel Data Stream")) {
  m_addWaveformsProgram = GL::Program::createCompute(kProgramPath, "", GL::Program::Immediate);
  if (!m_addWaveformsProgram)
    throw std::runtime_error(std::string("SimulatedChannelDataStream: the compute program ") + kProgramPath +
                             " could not be made");
  m_impl = std::make_unique<Impl>();
  setModality(ChannelDataModality);
  setKind(ImageStream::KindVolume);
  updateScatterers();
}

SimulatedChannelDataStream::~SimulatedChannelDataStream() {
  // A failed close is not the destructor's to report.
  closeForDestruction();
  // Frames, waveforms and tables hold textures, buffers and device memory:
  // they go first, with a context current, while the device-buffer pool they
  // came from is still active.
  GL::ContextManager::get().runWithOpenGL([this] {
    GL::finish();
    releaseGpuResources();
  });
  releaseGpuResources();  // without OpenGL: their own destructors cope
}

void SimulatedChannelDataStream::releaseGpuResources() {
  m_frameImages.clear();
  m_transmitPulses.clear();
  m_transmitPulseLocations.clear();
  m_echoPulses.clear();
  m_echoPulseLocations.clear();
  m_simusEchoes.clear();
  m_addWaveformsProgram.reset();
}

int SimulatedChannelDataStream::size() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_acquisitionSequence.numFrameAcquisitions();
}

// Parameters -------------------------------------------------------------------

void SimulatedChannelDataStream::setTargetFrameRate(double rate) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_targetFrameRate.store(rate);
}

void SimulatedChannelDataStream::setEchoAmplitude(double amplitude) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_echoAmplitude = amplitude;
}

void SimulatedChannelDataStream::setTransmitAmplitude(double amplitude) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_transmitAmplitude = amplitude;
  m_dirty = true;
}

void SimulatedChannelDataStream::setNoiseAmplitude(double amplitude) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_noiseAmplitude = amplitude;
}

void SimulatedChannelDataStream::setCacheSIMUSechos(bool cache) { m_cacheSIMUSechos.store(cache); }

void SimulatedChannelDataStream::setPixelType(PixelType type) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_pixelType = type;
  m_dirty = true;
}

template <typename Change>
void SimulatedChannelDataStream::changePhantom(Change&& change) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  change();
  updateScatterers();
  updateSimusData();
  m_dirty = true;
}

void SimulatedChannelDataStream::setPhantomOrigin(Eigen::Vector3d const& origin) {
  changePhantom([&] { m_phantomOrigin = origin; });
}

void SimulatedChannelDataStream::setInterEventPhantomMotion(Eigen::Vector3d const& motion) {
  changePhantom([&] { m_interEventPhantomMotion = motion; });
}

void SimulatedChannelDataStream::setPhantomType(PhantomType type) {
  changePhantom([&] { m_phantomType = type; });
}

void SimulatedChannelDataStream::setChannelDataLayout(ChannelDataLayout const& layout) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_channelDataLayout = layout;
  for (auto& components : m_frameComponents) components.add(std::make_unique<ChannelDataLayout>(layout));
  updateSimusData();
  m_dirty = true;
}

void SimulatedChannelDataStream::setUseSIMUS(bool use) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_useSIMUS = use;
  updateSimusData();
  m_dirty = true;
}

void SimulatedChannelDataStream::configure(Properties const* properties) {
  if (!properties) return;
  // The stored sequence is read aside: one it refuses stays empty, and one
  // the stream refuses must not replace the sequence the frames were built
  // from either.
  AcquisitionSequence stored;
  if (Properties const* sequence = properties->subProperties("sequence")) stored.configure(sequence);

  std::lock_guard<std::mutex> lock(m_impl->mutex);
  properties->param("useSIMUS", m_useSIMUS);
  bool cache = m_cacheSIMUSechos.load();
  if (properties->param("cacheSIMUSechos", cache)) m_cacheSIMUSechos.store(cache);
  int type = static_cast<int>(m_pixelType);
  if (properties->param("pixelType", type)) m_pixelType = static_cast<PixelType>(type);
  double rate = m_targetFrameRate.load();
  if (properties->param("targetFrameRate", rate)) m_targetFrameRate.store(rate);
  properties->param("echoAmplitude", m_echoAmplitude);
  properties->param("transmitAmplitude", m_transmitAmplitude);
  properties->param("noiseAmplitude", m_noiseAmplitude);
  properties->param("phantomOrigin", m_phantomOrigin);
  int phantom = static_cast<int>(m_phantomType);
  if (properties->param("phantomType", phantom)) m_phantomType = static_cast<PhantomType>(phantom);
  if (Properties const* layout = properties->subProperties("channelDataLayout")) m_channelDataLayout.configure(layout);
  m_dirty = true;
  updateScatterers();
  // Checks the sequence read and rebuilds what depends on it; when none was
  // read or the stream refuses it, the held one is rebuilt for the values
  // just read (the layout goes into every frame's components).
  if (stored.numFrameAcquisitions() == 0 || !takeAcquisitionSequence(stored))
    takeAcquisitionSequence(m_acquisitionSequence);
}

void SimulatedChannelDataStream::configuration(Properties* properties) const {
  if (!properties) return;
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  properties->setParam("useSIMUS", m_useSIMUS);
  properties->setParam("cacheSIMUSechos", m_cacheSIMUSechos.load());
  properties->setParam("pixelType", static_cast<int>(m_pixelType));
  properties->setParam("targetFrameRate", m_targetFrameRate.load());
  properties->setParam("echoAmplitude", m_echoAmplitude);
  properties->setParam("transmitAmplitude", m_transmitAmplitude);
  properties->setParam("noiseAmplitude", m_noiseAmplitude);
  properties->setParam("phantomOrigin", m_phantomOrigin);
  properties->setParam("phantomType", static_cast<int>(m_phantomType));
  auto block = [&](char const* name) {
    Properties* sub = properties->subProperties(name);
    return sub ? sub : properties->addSubProperties(name);
  };
  m_acquisitionSequence.configuration(block("sequence"));
  m_channelDataLayout.configuration(block("channelDataLayout"));
}

// Acquisition set-up, phantom and waveforms ----------------------------------

void SimulatedChannelDataStream::setAcquisitionSequence(AcquisitionSequence const& sequence) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  takeAcquisitionSequence(sequence);
}

bool SimulatedChannelDataStream::takeAcquisitionSequence(AcquisitionSequence const& sequence) {
  if (sequence.numFrameAcquisitions() == 0) {
    VALDORAN_LOG(Log::Error, kSimulatedChannelDataStreamCategory, "AcquisitionSequence must contain at least one FrameAcquisition");
    return false;
  }
  for (int i = 0; i < sequence.numFrameAcquisitions(); ++i) {
    auto const& events = sequence.frameAcquisitions()[static_cast<std::size_t>(i)].events();
    if (events.empty()) {
      VALDORAN_LOG(Log::Error, kSimulatedChannelDataStreamCategory, "FrameAcquisition " << i << " has no events");
      return false;
    }
    for (auto const& event : events)
      if (!eventsAgree(event, events.front())) {
        VALDORAN_LOG(Log::Warning, kSimulatedChannelDataStreamCategory, "FrameAcquisition has inconsistencies among the events");
        break;
      }
  }
  // The copy checks the sequence (and makes taking the held one again, as
  // `configure` does, safe); every frame is derived from it before anything
  // is replaced, so a sequence that fails on the way is neither run nor
  // written back by `configuration`.
  AcquisitionSequence taken(sequence);

  int const frames = taken.numFrameAcquisitions();
  std::vector<DataComponentList> components(static_cast<std::size_t>(frames));
  bool const attachLayout = m_channelDataLayout != ChannelDataLayout();
  for (int i = 0; i < frames; ++i) {
    auto& list = components[static_cast<std::size_t>(i)];
    list.add(std::make_unique<FrameAcquisition>(taken.effectiveFrameAcquisition(i)));
    list.add(std::make_unique<FrameGeometryMetadata>());
    list.add(std::make_unique<UltrasoundMetadata>());
    // Frames follow the stored layout; consumers read a frame without the
    // component as laid out by default, so the lists must say otherwise.
    if (attachLayout) list.add(std::make_unique<ChannelDataLayout>(m_channelDataLayout));
  }
  m_acquisitionSequence = std::move(taken);
  m_frameComponents = std::move(components);
  m_frameProblems.assign(static_cast<std::size_t>(frames), std::string());
  updateSimusData();
  m_dirty = true;
  return true;
}

std::vector<double> SimulatedChannelDataStream::computePerEventStartTimes(int frame) const {
  auto const& order = m_acquisitionSequence.eventOrder();
  auto const& delays = m_acquisitionSequence.interEventDelays();
  std::vector<double> starts;
  double time = 0.0;
  for (std::size_t j = 0; j < order.size(); ++j) {
    if (order[j].acquisitionIndex == frame) starts.push_back(time);
    if (j < delays.size() && delays[j]) time += *delays[j];
  }
  return starts;
}

void SimulatedChannelDataStream::updateScatterers() {
  m_scatterers.clear();
  switch (m_phantomType) {
    case PhantomType::Point:
      m_scatterers.push_back(m_phantomOrigin);
      break;
    case PhantomType::Grid5mm:
      for (int i = -5; i <= 5; ++i)
        for (int d = 0; d <= 25; d += 5) m_scatterers.push_back(m_phantomOrigin + Eigen::Vector3d(5.0 * i, d, 0.0));
      break;
  }
  m_dirty = true;
}

void SimulatedChannelDataStream::updateWaveforms() {
  if (!m_dirty) return;
  std::size_t const frames = static_cast<std::size_t>(m_acquisitionSequence.numFrameAcquisitions());
  m_transmitPulses.clear();
  m_transmitPulseLocations.clear();
  m_transmitPulses.resize(frames);
  m_transmitPulseLocations.resize(frames);
  m_transmitTables.assign(frames, nullptr);
  if (m_transmitAmplitude > 0.0)
    for (std::size_t i = 0; i < frames; ++i) updateTransmitWaveform(static_cast<int>(i));
  m_echoPulses.clear();
  m_echoPulseLocations.clear();
  m_echoPulses.resize(frames);
  m_echoPulseLocations.resize(frames);
  m_echoTables.assign(frames, nullptr);
  m_echoPulsesPerChannel.assign(frames, 0);
  if (m_echoAmplitude > 0.0 && !m_useSIMUS)
    for (std::size_t i = 0; i < frames; ++i) updateSimpleScatteredWaveform(static_cast<int>(i));
  m_dirty = false;
}

void SimulatedChannelDataStream::updateTransmitWaveform(int frame) {
  FrameAcquisition const acquisition = m_acquisitionSequence.effectiveFrameAcquisition(frame);
  std::optional<FramePulse> const pulse = FramePulse::of(acquisition);
  if (!pulse) return;
  std::optional<PulseLocationTable> table = PulseLocationTable::transmit(acquisition);
  if (!table) return;
  auto buffer = uploadTable(*table);
  if (!buffer) return;
  std::size_t const i = static_cast<std::size_t>(frame);
  m_transmitPulseLocations[i] = std::move(buffer);
  m_transmitPulses[i] = pulse->waveform(m_transmitAmplitude);
  m_transmitTables[i] = std::make_shared<PulseLocationTable const>(std::move(*table));
}

void SimulatedChannelDataStream::updateSimpleScatteredWaveform(int frame) {
  FrameAcquisition const acquisition = m_acquisitionSequence.effectiveFrameAcquisition(frame);
  std::optional<FramePulse> const pulse = FramePulse::of(acquisition);
  if (!pulse) return;
  std::optional<PulseLocationTable> table = PulseLocationTable::echo(
      acquisition, computePerEventStartTimes(frame), m_scatterers, m_interEventPhantomMotion);
  if (!table) return;
  auto buffer = uploadTable(*table);
  if (!buffer) return;
  std::size_t const i = static_cast<std::size_t>(frame);
  m_echoPulseLocations[i] = std::move(buffer);
  m_echoPulsesPerChannel[i] = table->pulsesPerChannel();
  m_echoPulses[i] = pulse->waveform(m_echoAmplitude);
  m_echoTables[i] = std::make_shared<PulseLocationTable const>(std::move(*table));
}

void SimulatedChannelDataStream::updateSimusData() {
  if (m_acquisitionSequence.numFrameAcquisitions() == 0 || m_acquisitionSequence.eventOrder().empty()) {
    m_echoPulses.clear();
    m_echoPulseLocations.clear();
    m_echoPulsesPerChannel.clear();
    return;
  }
  m_simusOutcomes.clear();
  if (!m_useSIMUS) {
    m_simusEchoes.clear();
    m_dirty = true;
    return;
  }
  m_simusEchoes.clear();
  for (int i = 0; i < m_acquisitionSequence.numFrameAcquisitions(); ++i) {
    std::vector<Eigen::Vector3d> offsets;
    for (double start : computePerEventStartTimes(i)) offsets.push_back(start * m_interEventPhantomMotion);
    FrameAcquisition const acquisition = m_acquisitionSequence.effectiveFrameAcquisition(i);
    // The echoes fit the frames' receive channels and events: the simulation
    // holds fresh and cached ones alike to `simusEchoShape`.
    SimusEchoes echoes = m_impl->simulateFrame(acquisition, m_channelDataLayout, m_scatterers, offsets,
                                               m_cacheSIMUSechos.load());
    m_simusOutcomes.push_back(echoes.outcome);
    if (!echoes.image) {
      VALDORAN_LOG(Log::Warning, kSimulatedChannelDataStreamCategory, "SIMUS simulation failed, falling back to simple echos");
      m_useSIMUS = false;
      break;
    }
    m_simusEchoes.push_back(std::move(echoes.image));
  }
  if (m_useSIMUS) {
    m_echoPulses.clear();
    m_echoPulseLocations.clear();
    m_echoPulsesPerChannel.clear();
  } else {
    m_simusEchoes.clear();
    m_dirty = true;
  }
}

// Frame synthesis and emission -------------------------------------------------

double SimulatedChannelDataStream::pacingRate() {
  double const rate = m_targetFrameRate.load();
  if (rate >= MinimumFrameRate && std::isfinite(rate)) {
    m_rateWarned.store(false);
    return rate;
  }
  if (!m_rateWarned.exchange(true))
    VALDORAN_LOG(Log::Warning, kSimulatedChannelDataStreamCategory,
                 "Target frame rate " << rate << " Hz is not a usable rate; pacing at " << MinimumFrameRate << " Hz");
  return MinimumFrameRate;
}

Stream::WorkResult SimulatedChannelDataStream::doWork() {
  auto const start = std::chrono::steady_clock::now();
  double const rate = pacingRate();
  auto item = std::make_shared<ImageStreamData>(this, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (updateRequired()) {
      ++m_frameCounter;
      updateImages();
    }
    auto set = std::make_unique<SharedImageSet>();
    auto frames = copyFrames();
    for (auto& [image, components] : frames) {
      set->add(std::move(image));
      set->elementwiseComponents().components(set->size() - 1) = std::move(components);
    }
    set->setModality(modality());
    // Channel data are volumes whatever their event count, as the stream's kind says.
    if (!set->empty()) set->setKind(set->size() == 1 ? Data::ImageSetKind2 : Data::ImageSetKind4);
    item->setImages(std::move(set));
    item->setTimestampArrival(millisecondsSinceEpoch());
    item->setTimestampDevice(static_cast<std::uint64_t>(m_deviceTimestamp));
  }
  if (!item->images()->empty()) signalStreamData.emitSignal(std::shared_ptr<StreamData const>(item));

  double const period = 1.0 / rate;
  m_deviceTimestamp += static_cast<int>(1000.0 * period);
  WorkResult result;
  result.nextDue = start + std::chrono::nanoseconds(static_cast<std::int64_t>(1.0e9 * period));
  result.produced = true;
  result.callAgain = true;
  return result;
}

std::vector<std::pair<std::unique_ptr<SharedImage>, DataComponentList>>
SimulatedChannelDataStream::getNextAcquisition() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (updateRequired()) {
    ++m_frameCounter;
    updateImages();
  }
  return copyFrames();
}

std::vector<std::pair<std::unique_ptr<SharedImage>, DataComponentList>> SimulatedChannelDataStream::copyFrames()
    const {
  std::vector<std::pair<std::unique_ptr<SharedImage>, DataComponentList>> frames;
  for (std::size_t i = 0; i < m_frameImages.size(); ++i) {
    // A frame acquisition without image (no events, no usable extents) or
    // without component list (a sequence that was stored but refused) is
    // left out of the item.
    if (!m_frameImages[i] || i >= m_frameComponents.size()) continue;
    std::unique_ptr<SharedImage> copy = m_frameImages[i]->clone();
    copy->setModality(modality());
    frames.emplace_back(std::move(copy), m_frameComponents[i]);
  }
  return frames;
}

bool SimulatedChannelDataStream::updateRequired() const { return m_dirty || m_noiseAmplitude > 0.0; }

void SimulatedChannelDataStream::updateImages() {
  // Frames built in memory keep their memory for the rebuild, which writes
  // every sample: ticks emit copies, so it is the stream's alone, and fresh
  // pages for a frame cost the CPU path a good part of its noise.
  if (CpuPulseOverlay::path() != CpuPulseOverlay::Path::Cpu) m_frameImages.clear();
  updateWaveforms();
  int const frames = m_acquisitionSequence.numFrameAcquisitions();
  m_frameImages.resize(static_cast<std::size_t>(frames));
  if (m_frameProblems.size() < m_frameImages.size()) m_frameProblems.resize(m_frameImages.size());
  for (int i = 0; i < frames; ++i) updateImage(i);
}

void SimulatedChannelDataStream::reportFrameProblem(int frame, std::string const& problem) {
  std::string& last = m_frameProblems[static_cast<std::size_t>(frame)];
  if (last == problem) return;
  last = problem;
  VALDORAN_LOG(Log::Error, kSimulatedChannelDataStreamCategory, "No frame for FrameAcquisition " << frame << ": " << problem);
}

void SimulatedChannelDataStream::updateImage(int frame) {
  std::size_t const i = static_cast<std::size_t>(frame);
  SharedImage* simus = i < m_simusEchoes.size() ? m_simusEchoes[i].get() : nullptr;
  FrameAcquisition const acquisition = m_acquisitionSequence.effectiveFrameAcquisition(frame);
  if (acquisition.events().empty() || (m_useSIMUS && !simus)) {
    m_frameImages[i].reset();
    return;
  }
  std::string problem;
  std::optional<FrameExtents> const extents = frameExtents(acquisition, problem);
  if (extents && !Utils::isMemoryPixelType(m_pixelType))
    problem = "pixel type " + std::to_string(static_cast<unsigned>(m_pixelType)) + " holds no samples";
  if (!extents || !problem.empty()) {
    reportFrameProblem(frame, problem);
    m_frameImages[i].reset();
    return;
  }
  int const C = extents->channels;
  int const E = extents->events;

  ImageDescriptor const descriptor(m_pixelType, {C, extents->samples, E}, 1);
  // Through the compute program the frame is made as a texture, so that the
  // noise and the pulses are written there without uploading a zero-filled
  // memory image first. On the CPU path everything stays in memory: the
  // noise too, as the engine's GPU evaluation would run on the same cores.
  bool const onCpu = CpuPulseOverlay::path() == CpuPulseOverlay::Path::Cpu;
  auto const strategy = onCpu ? ImageMath::DeviceStrategy::CpuOnly : ImageMath::DeviceStrategy::Limited;
  bool const reused = onCpu && m_frameImages[i] && m_frameImages[i]->descriptor() == descriptor &&
                      m_frameImages[i]->currentRepresentation<MemImage>();
  if (!reused)
    m_frameImages[i] = !onCpu && GlImage::supports(m_pixelType, 1)
                           ? GL::makeSharedImage(std::make_shared<GlImage>(descriptor))
                           : std::make_unique<SharedImage>(descriptor);
  SharedImage& image = *m_frameImages[i];

  ImageMath::Array<SharedImage, void, false> destination(image);
  destination = ImageMath::internal::DeviceStrategyWrapperTpl(
      ImageMath::makeNoise(image, ImageMath::NoiseType::Gaussian, 0.0f, static_cast<float>(m_noiseAmplitude),
                           m_frameCounter),
      strategy);

  bool const transmit =
      m_transmitAmplitude > 0.0 && present(i, m_transmitPulses, m_transmitPulseLocations, m_transmitTables);
  bool const echoes =
      m_echoAmplitude > 0.0 && !m_useSIMUS && present(i, m_echoPulses, m_echoPulseLocations, m_echoTables);
  if (onCpu) {
    std::vector<CpuPulseOverlay::Pulses> pulses;
    if (transmit) pulses.push_back(CpuPulseOverlay::pulsesOf(*m_transmitTables[i], *m_transmitPulses[i]->mem()));
    if (echoes) pulses.push_back(CpuPulseOverlay::pulsesOf(*m_echoTables[i], *m_echoPulses[i]->mem()));
    if (!CpuPulseOverlay::add(*image.mem(), pulses)) reportUnsupportedFrame(image);
    image.setDirtyMem();
  } else {
    if (transmit) overlayPulses(image, *GL::sharedGlImage(*m_transmitPulses[i]), *m_transmitPulseLocations[i], 1, C, E);
    if (echoes)
      overlayPulses(image, *GL::sharedGlImage(*m_echoPulses[i]), *m_echoPulseLocations[i],
                    m_echoTables[i]->pulsesPerChannel(), C, E);
  }
  if (m_echoAmplitude > 0.0 && m_useSIMUS) addSimusEchoes(image, *simus, extents->samples, strategy);
  if (!onCpu) GL::memoryBarrier(GL_ALL_BARRIER_BITS);

  if (m_channelDataLayout != ChannelDataLayout())
    image.assign(std::shared_ptr<MemImage>(permuteChannelData(*image.mem(), ChannelDataLayout(), m_channelDataLayout)));
  // The device copy consumers such as the beamformer read, made once per rebuild.
  CUDA::Utils::ensureContext();
  image.sharedCustom<CUDA::DeviceBufferImage>();
  m_frameProblems[i].clear();
}

void SimulatedChannelDataStream::addSimusEchoes(SharedImage& frame, SharedImage& echoes, int samples,
                                                ImageMath::DeviceStrategy strategy) {
  ImageDescriptor const d = echoes.descriptor();
  // Fitted once: the stored echoes keep the frame's sample count afterwards.
  if (samples > d.height())
    echoes.assign(ImageProcessing::createPadded(echoes, ImageProcessing::Zero, Eigen::Vector3i::Zero(),
                                                Eigen::Vector3i(0, samples - d.height(), 0), true)
                      ->sharedMem());
  else if (samples < d.height())
    echoes.assign(
        ImageProcessing::createCropped(echoes, Eigen::Vector3i::Zero(), Eigen::Vector3i(d.width(), samples, d.slices()))
            ->sharedMem());
  using Leaf = ImageMath::Array<SharedImage, void, false>;
  Leaf destination(frame);
  destination = ImageMath::internal::BinaryOpTpl(
      Leaf(frame),
      ImageMath::internal::DeviceStrategyWrapperTpl(Leaf(echoes) * static_cast<float>(m_echoAmplitude), strategy),
      ImageMath::ImgOps::add());
}

void SimulatedChannelDataStream::overlayPulses(SharedImage& image, GlImage const& pulse,
                                               GL::ShaderStorageBuffer& locations, int pulsesPerChannel, int channels,
                                               int events) {
  if (pulsesPerChannel <= 0 || channels <= 0 || events <= 0 || locations.size() == 0) return;
  GL::memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  std::shared_ptr<GlImage> texture = image.sharedCustomMutable<GlImage>();
  std::optional<std::string> const defines = texture ? addWaveformsDefines(*texture) : std::nullopt;
  if (!defines) return reportUnsupportedFrame(image);
  GL::Program& program = *m_addWaveformsProgram;
  if (!program.setDefines(*defines, GL::Program::Immediate) || !program.enable()) return;
  ImageDescriptor const frame = texture->descriptor();
  ImageDescriptor const waveform = pulse.descriptor();
  program.bindImage("u_channelData", *texture, GL_READ_WRITE);
  program.setArgument("u_channelDataSize", Eigen::Vector3i(frame.width(), frame.height(), frame.slices()));
  program.bindImage("u_pulse", pulse, GL_READ_ONLY);
  program.setArgument("u_pulseLength",
                      waveform.width() * waveform.height() * waveform.slices() * waveform.channels());
  program.setArgument("u_numPulses", Eigen::Vector3i(pulsesPerChannel, channels, events));
  program.bindShaderStorageBuffer("_pulseLocations", locations);
  // Each dispatch adds a share of every pair's pulses small enough that an
  // invocation's loops stay within what every OpenGL implementation runs.
  int const samples = waveform.width() * waveform.height() * waveform.slices() * waveform.channels();
  int const perDispatch = std::max(1, kLoopIterationsPerDispatch / (samples + 2));
  for (int first = 0; first < pulsesPerChannel; first += perDispatch) {
    program.setArgument("u_firstPulse", first);
    program.setArgument("u_pulseCount", std::min(perDispatch, pulsesPerChannel - first));
    program.dispatchCompute(static_cast<GLuint>(std::ceil(static_cast<float>(channels) * 0.125f)),
                            static_cast<GLuint>(std::ceil(static_cast<float>(events) * 0.125f)), 1);
    GL::memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  }
  program.unbindImages(false);
  program.unbindShaderStorageBuffers();
  program.disable();
  image.setDirty<GlImage>();
}

}  // namespace Valdoran::US
