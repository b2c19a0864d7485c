#pragma once

#include "ChannelDataLayout.h"
#include "FrameAcquisition.h"

#include "host/image/DataComponentList.h"
#include "host/image/MemImage.h"
#include "host/image/SharedImageSet.h"

#include <memory>

namespace Valdoran::US {

/// Modality of channel data.
constexpr int ChannelDataModality = 4;

/// True when the list holds a component whose type is exactly `FrameAcquisition`.
bool isChannelData(DataComponentList const& components);
/// True when the set holds an image, has the channel-data modality, and frame
/// `frame` (-1: the frame in focus) or else the set itself holds a frame
/// acquisition.
bool isChannelData(SharedImageSet const& set, int frame);

/// The first component of exactly type `FrameAcquisition`, or null.
FrameAcquisition const* getFrameAcquisition(DataComponentList const& components);
/// The frame acquisition of frame `frame` (-1: the frame in focus), else the
/// set's own, else null. Size and modality of the set are not tested.
FrameAcquisition const* getFrameAcquisition(SharedImageSet const& set, int frame);

/// A new image holding the samples of `image`, which is laid out as `from`,
/// with its axes arranged as `to`; only the dimensions of the descriptor
/// change. Copies in parallel over the events. Throws `std::invalid_argument`
/// when a layout is not a permutation of the three quantities or the image is
/// not a typed image of its pixel type.
std::unique_ptr<MemImage> permuteChannelData(MemImage const& image, ChannelDataLayout const& from,
                                             ChannelDataLayout const& to);

}  // namespace Valdoran::US
