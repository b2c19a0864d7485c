#pragma once

// Acquisitions, a fixture and a look inside for the tests of the simulated
// channel-data stream.

#include "streams/SimulatedChannelDataStream.h"

#include "tests/beamforming/BeamformingTestSupport.h"

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/FrameAcquisition.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/image/SharedImage.h"
#include "plugin/SonbrelAlgorithmFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Valdoran::US {

/// Reads and drives the stream's private state (a friend of the stream).
struct SimulatedChannelDataStreamInspector {
  explicit SimulatedChannelDataStreamInspector(SimulatedChannelDataStream& s) : stream(s) {}

  Stream::WorkResult tick() { return stream.doWork(); }
  int frameCounter() const { return stream.m_frameCounter; }
  double deviceTimestamp() const { return stream.m_deviceTimestamp; }
  bool dirty() const { return stream.m_dirty; }
  void setDirty(bool dirty) { stream.m_dirty = dirty; }
  std::vector<Eigen::Vector3d> const& scatterers() const { return stream.m_scatterers; }
  ChannelDataLayout channelDataLayout() const { return stream.m_channelDataLayout; }
  std::vector<DataComponentList>& frameComponents() { return stream.m_frameComponents; }
  std::vector<std::unique_ptr<SharedImage>> const& frameImages() const { return stream.m_frameImages; }
  /// Echoes as a SIMUS run would leave them (one image per frame acquisition).
  void setSimusEchoes(std::vector<std::unique_ptr<SharedImage>> echoes) {
    stream.m_simusEchoes = std::move(echoes);
    stream.m_useSIMUS = true;
    stream.m_dirty = true;
  }
  SharedImage const* simusEcho(std::size_t i) const {
    return i < stream.m_simusEchoes.size() ? stream.m_simusEchoes[i].get() : nullptr;
  }
  std::vector<int> const& echoPulsesPerChannel() const { return stream.m_echoPulsesPerChannel; }
  SharedImage const* transmitPulse(std::size_t i) const {
    return i < stream.m_transmitPulses.size() ? stream.m_transmitPulses[i].get() : nullptr;
  }
  SharedImage const* echoPulse(std::size_t i) const {
    return i < stream.m_echoPulses.size() ? stream.m_echoPulses[i].get() : nullptr;
  }
  GL::ShaderStorageBuffer const* transmitTable(std::size_t i) const {
    return i < stream.m_transmitPulseLocations.size() ? stream.m_transmitPulseLocations[i].get() : nullptr;
  }
  GL::ShaderStorageBuffer const* echoTable(std::size_t i) const {
    return i < stream.m_echoPulseLocations.size() ? stream.m_echoPulseLocations[i].get() : nullptr;
  }
  /// Single-threaded tests only: read without the stream's mutex.
  std::vector<double> startTimes(int frame) const { return stream.computePerEventStartTimes(frame); }
  /// One pass of the stream's compute program over `image`.
  void overlayPulses(SharedImage& image, GlImage const& pulse, GL::ShaderStorageBuffer& locations,
                     int pulsesPerChannel, int channels, int events) {
    stream.overlayPulses(image, pulse, locations, pulsesPerChannel, channels, events);
  }

  SimulatedChannelDataStream& stream;
};

namespace Testing {

/// The entries of a storage buffer of 32-bit integers.
inline std::vector<std::int32_t> entriesOf(GL::ShaderStorageBuffer const& buffer) {
  std::vector<std::int32_t> entries(buffer.size() / sizeof(std::int32_t));
  buffer.read(entries.data(), entries.size() * sizeof(std::int32_t));
  return entries;
}

/// `events` plane waves (over `range` radians) of a linear array of
/// `elements` elements at 0.3 mm, 5 MHz pulses of 2 cycles sampled at 20 MHz
/// down to `endDepth` mm.
inline FrameAcquisition smallPlaneWaves(int elements = 16, int events = 2, double range = 0.2, double endDepth = 12.0) {
  FrameParameters r = record(1, endDepth);
  r.maxTransmitAperture = elements;
  r.maxReceiveAperture = elements;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = events;
  r.planeWave.planeAngleRange = range;
  return FrameAcquisition(Transducer::createLinear(elements, 0.3), r);
}

/// Registers the plugin's algorithms with the host's registry once per process.
inline void registerPluginAlgorithms() {
  static bool const registered = [] {
    FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<SonbrelAlgorithmFactory>());
    return true;
  }();
  (void)registered;
}

inline AcquisitionSequence sequenceOf(FrameAcquisition const& acquisition) {
  return AcquisitionSequence(std::vector<FrameAcquisition>{acquisition});
}

/// The plugin's programs in the resource system and an OpenGL context
/// current on the test's thread, as on the host's GUI thread.
class SimulatedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GL::ContextManager::get().isAvailable()) GTEST_FAIL() << "headless OpenGL is not available";
    m_context = GL::ContextManager::get().createContext();
    ASSERT_TRUE(m_context);
  }

  /// A stream with simple echoes (SIMUS off), `noise` and `type`, running
  /// `sequence`.
  std::unique_ptr<SimulatedChannelDataStream> makeStream(AcquisitionSequence const& sequence, double noise = 0.0,
                                                         PixelType type = PixelType::Float) {
    auto stream = std::make_unique<SimulatedChannelDataStream>();
    stream->setUseSIMUS(false);
    stream->setNoiseAmplitude(noise);
    stream->setPixelType(type);
    stream->setAcquisitionSequence(sequence);
    return stream;
  }

  PluginResources m_resources;
  std::unique_ptr<GL::Context> m_context;
};

}  // namespace Testing
}  // namespace Valdoran::US
