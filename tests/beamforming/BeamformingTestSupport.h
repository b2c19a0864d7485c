#pragma once

// Acquisitions and channel-data sets for the tests of the beamforming algorithm.

#include "acquisition/ChannelDataHelpers.h"
#include "acquisition/FrameAcquisition.h"
#include "acquisition/PointScattererPhantom.h"
#include "host/core/ResourceSystem.h"
#include "host/image/SharedImageSet.h"
#include "plugin/Repository_ValdoranSonbrelPlugin.h"

#include <memory>
#include <vector>

namespace Valdoran::US::Testing {

/// The plugin's resources (its OpenGL programs) in the resource system while it lives.
class PluginResources {
 public:
  PluginResources() { Resource::addRepository(&m_repository); }
  ~PluginResources() { Resource::removeRepository(&m_repository); }
  PluginResources(PluginResources const&) = delete;
  PluginResources& operator=(PluginResources const&) = delete;

 private:
  Repository_ValdoranSonbrelPlugin m_repository;
};

/// A linear array of 64 elements at 0.3 mm (x = -9.45 .. 9.45).
inline Transducer linear64() { return Transducer::createLinear(64, 0.3); }

inline FrameParameters record(int eventType, double endDepth = 30.0) {
  FrameParameters r;
  r.eventType = eventType;
  r.endDepth = endDepth;
  r.pulseFrequency = 5e6;
  r.pulseLength = 2.0;
  r.speedOfSound = 1.54e6;
  r.maxTransmitAperture = 32;
  r.maxReceiveAperture = 64;
  r.receiveSamplingFrequency = 2e7;
  return r;
}

/// `beams` focused scan lines across the array, focused at 20 mm.
inline FrameAcquisition focusedAcquisition(int beams, double endDepth = 30.0) {
  FrameParameters r = record(0, endDepth);
  r.focused.focalDepth = 20.0;
  r.focused.numberFocusedBeamsTotal = beams;
  return FrameAcquisition(linear64(), r);
}

/// `events` plane waves from the whole array over `range` radians.
inline FrameAcquisition planeWaveAcquisition(int events, double range = 0.2, double endDepth = 30.0) {
  FrameParameters r = record(1, endDepth);
  r.maxTransmitAperture = 64;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = events;
  r.planeWave.planeAngleRange = range;
  return FrameAcquisition(linear64(), r);
}

/// A set of modality 4 whose frames are channel data of `scatterers` as
/// `acquisition` records them, each frame carrying the acquisition.
inline std::unique_ptr<SharedImageSet> channelDataSet(FrameAcquisition const& acquisition, int frames,
                                                      std::vector<Eigen::Vector3d> const& scatterers = {{0.0, 15.0, 0.0}},
                                                      PixelType type = PixelType::Float,
                                                      PointScattererPhantom::Waveform waveform =
                                                          PointScattererPhantom::Waveform::Envelope) {
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(ChannelDataModality);
  PointScattererPhantom const phantom(scatterers);
  for (int i = 0; i < frames; ++i) {
    set->add(phantom.channelData(acquisition, type, waveform, ChannelDataLayout(), 0, type == PixelType::Short ? 1000 : 1));
    set->elementwiseComponents().components(static_cast<std::size_t>(i)).add(std::make_unique<FrameAcquisition>(acquisition));
    set->setTimestamp(static_cast<std::size_t>(i), 40.0 * i);
  }
  return set;
}

}  // namespace Valdoran::US::Testing
