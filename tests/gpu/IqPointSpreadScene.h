#pragma once

// Two point scatterers seen by three plane waves of 7.6 MHz pulses from a
// 64-element linear array, and the point spreads of their IQ frames
// beamformed over a sampling map on whose pixels they lie: for tests that
// compare how frames demodulated in different ways focus.

#include "BeamformingScene.h"
#include "PointSpread.h"

#include "gpu/Beamforming.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Valdoran::US::GPU::Testing {

class IqPointSpreadScene {
 protected:
  static constexpr double kPulse = 7.6e6;

  IqPointSpreadScene() : m_map(samplingMap(steps(-3.0, 0.05, 121), steps(14.0, 0.02, 451))) {
    Transducer const transducer = Transducer::createLinear(64, 0.3);
    std::vector<PulseEchoEvent> events;
    for (double angle : {-0.1, 0.0, 0.1}) {
      PulseEchoEvent event = withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, angle, 64, 64));
      event.transmit.pulseFrequency = kPulse;
      event.transmit.pulseLength = 2.0;
      event.receive.endTime = 4e-5;
      events.push_back(event);
    }
    m_acquisition = FrameAcquisition(transducer, events);
  }

  /// The scatterers' positions (mm).
  static std::vector<Eigen::Vector3d> scatterers() {
    std::vector<Eigen::Vector3d> points;
    for (auto const& [x, y] : kScatterers) points.emplace_back(-3.0 + 0.05 * x, 14.0 + 0.02 * y, 0.0);
    return points;
  }

  /// The point spreads of the scatterers in the image of the IQ `frame`
  /// beamformed for `acquisition` on the device path (the CPU without a
  /// device) and by the kernel's work on the CPU; both must agree.
  std::vector<PointSpread> spreads(SharedImage const& frame, FrameAcquisition const& acquisition) const {
    Beamforming const beamformer(acquisition);
    EXPECT_TRUE(beamformer.isValid());
    FrameGeometryLinear const geometry = prescanGeometry(PixelType::Float, 2, {121, 451, 1});
    auto device = beamformer.beamform(frame, ChannelDataLayout(), geometry, *m_map, 1.0, 1.0,
                                      BeamformerType::UnweightedDas, true);
    auto host = beamformIqOnHost(acquisition, *frame.mem(), *m_map->mem(), 1.0);
    if (!device || !host) {
      ADD_FAILURE() << "no image";
      return {};
    }
    std::vector<PointSpread> result;
    for (auto const& [x, y] : kScatterers) {
      PointSpread const onDevice = pointSpread(*device->mem(), x, y, 10);
      PointSpread const onHost = pointSpread(*host, x, y, 10);
      EXPECT_EQ(onDevice.x, onHost.x);
      EXPECT_EQ(onDevice.y, onHost.y);
      EXPECT_NEAR(onDevice.peak, onHost.peak, 1e-4 * onHost.peak);
      result.push_back(onDevice);
    }
    return result;
  }

  /// Scatterers on pixels of the map.
  static constexpr std::pair<int, int> kScatterers[] = {{20, 50}, {90, 400}};

  FrameAcquisition m_acquisition;
  std::unique_ptr<SharedImage> m_map;
};

}  // namespace Valdoran::US::GPU::Testing
