#pragma once

#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "host/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace Valdoran::US::Test {

/// An acquisition of `events` events sampled at `fs` with pulses of `f0` (Hz).
inline FrameAcquisition acquisition(double fs, double f0, int events = 2) {
  std::vector<PulseEchoEvent> list(static_cast<std::size_t>(events));
  for (auto& event : list) {
    event.transmit.pulseFrequency = f0;
    event.transmit.pulseLength = 2.0;
    event.receive.samplingFrequency = fs;
    event.receive.endTime = 5e-5;
  }
  return FrameAcquisition(Transducer(), std::move(list));
}

/// A one-channel frame of `size` whose samples ripple along every axis, so a
/// filter along one axis gives other values than along another.
inline std::shared_ptr<SharedImage> frame(Eigen::Vector3i const& size, PixelType type = PixelType::Float,
                                          int seed = 0) {
  auto image = std::make_shared<SharedImage>(ImageDescriptor(type, size, 1));
  MemImage& memory = *image->mem();
  auto fill = [&](auto* elements) {
    using T = std::remove_pointer_t<decltype(elements)>;
    std::size_t i = 0;
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x, ++i)
          elements[i] = static_cast<T>(std::lround(
              1000.0 * std::sin(0.9 * x + 0.3 * seed) + 800.0 * std::cos(1.7 * y) + 300.0 * std::sin(2.3 * z + 1.0)));
  };
  if (type == PixelType::Short)
    fill(static_cast<short*>(memory.data()));
  else if (type == PixelType::UChar)
    fill(static_cast<unsigned char*>(memory.data()));
  else
    fill(static_cast<float*>(memory.data()));
  image->setDirtyMem();
  image->setModality(4);
  return image;
}

/// A channel-data set of modality 4 whose every frame carries `acq` (and,
/// when given, a layout) in its own component list.
inline std::unique_ptr<SharedImageSet> channelDataSet(int frames, FrameAcquisition const& acq,
                                                      Eigen::Vector3i const& size = Eigen::Vector3i(8, 64, 2),
                                                      PixelType type = PixelType::Float,
                                                      ChannelDataLayout const* layout = nullptr) {
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(4);
  for (int i = 0; i < frames; ++i) {
    set->add(frame(size, type, i));
    set->elementwiseComponents().components(static_cast<std::size_t>(i)).add(std::make_unique<FrameAcquisition>(acq));
    if (layout)
      set->elementwiseComponents().components(static_cast<std::size_t>(i)).add(std::make_unique<ChannelDataLayout>(*layout));
    set->setTimestamp(static_cast<std::size_t>(i), 100.0 + 33.0 * i);
  }
  return set;
}

/// The pixels of a result image, read back from its memory copy.
template <typename T>
std::vector<T> pixels(SharedImage const& image) {
  auto const* typed = dynamic_cast<TypedImage<T> const*>(image.mem());
  if (!typed) {
    ADD_FAILURE() << "the image holds no " << Utils::pixelTypeName(Utils::pixelTypeId<T>()) << " pixels";
    return {};
  }
  return std::vector<T>(typed->pointer(), typed->pointer() + typed->size());
}

}  // namespace Valdoran::US::Test
