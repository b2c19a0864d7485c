#pragma once

// Channel data that the simulated stream's simple echoes make of point
// scatterers, for beamforming tests whose echoes must not come from the
// beamformer's own model of the transmitted wave.

#include "acquisition/FrameAcquisition.h"
#include "acquisition/PointScattererPhantom.h"
#include "host/image/MemImage.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "streams/CpuPulseOverlay.h"
#include "streams/FramePulse.h"
#include "streams/PulseLocationTable.h"

#include <Eigen/Core>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Valdoran::US::GPU::Testing {

/// One frame of the stream's simple echoes of `scatterers`, without noise
/// or transmit pulses, as the stream's CPU path adds them: every transmit
/// element's pulse (the frame pulse of amplitude 1) reaches each scatterer
/// its transmit delay after time zero and every receive element after the
/// way back. Float samples, channels x samples x events (the default
/// layout), as many samples as the longest receive window holds.
inline std::unique_ptr<SharedImage> simpleEchoFrame(FrameAcquisition const& acquisition,
                                                    std::vector<Eigen::Vector3d> const& scatterers) {
  auto const pulse = FramePulse::of(acquisition);
  auto const table = PulseLocationTable::echo(acquisition, {}, scatterers, Eigen::Vector3d::Zero());
  if (!pulse || !table) throw std::invalid_argument("the acquisition gives no simple echoes");
  int const events = static_cast<int>(acquisition.events().size());
  auto frame = MemImage::create(ImageDescriptor(
      PixelType::Float, {PointScattererPhantom::channelCount(acquisition), PointScattererPhantom::sampleCount(acquisition), events},
      1));
  std::memset(frame->data(), 0, frame->descriptor().byteSize());
  auto const waveform = pulse->waveform(1.0);
  if (!CpuPulseOverlay::add(*frame, {CpuPulseOverlay::pulsesOf(*table, *waveform->mem())}))
    throw std::invalid_argument("the echoes cannot be added into the frame");
  return std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(frame)));
}

/// A float sampling-position map of square windows side by side, one per
/// centre: window b holds `size` x `size` pixels `step` mm apart, centred on
/// centres[b]; pixel (b size + i, j) shows centres[b] + ((i - h) step,
/// (j - h) step), h = (size - 1) / 2.
inline std::unique_ptr<SharedImage> windowsAround(std::vector<Eigen::Vector3d> const& centres, int size, double step) {
  auto map = std::make_shared<TypedImage<float>>(
      ImageDescriptor(PixelType::Float, {size * static_cast<int>(centres.size()), size, 1}, 2));
  int const h = (size - 1) / 2;
  for (std::size_t b = 0; b < centres.size(); ++b)
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) {
        int const x = static_cast<int>(b) * size + i;
        map->at(x, j, 0, 0) = static_cast<float>(centres[b].x() + (i - h) * step);
        map->at(x, j, 0, 1) = static_cast<float>(centres[b].y() + (j - h) * step);
      }
  return std::make_unique<SharedImage>(std::shared_ptr<MemImage>(map));
}

}  // namespace Valdoran::US::GPU::Testing
