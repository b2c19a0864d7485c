/*
 * Recognizes channel data by a frame acquisition attached to a frame or to its image set, and
 * rebuilds channel-data images under another axis layout. permuteChannelData checks both layouts,
 * derives the target dimensions, allocates the result and dispatches on pixel type to
 * copyPermuted, which moves each (channel, sample, event) voxel from its place under one layout to
 * its place under the other.
 */
#include "ChannelDataHelpers.h"

#include "host/image/TypedImage.h"

#include <stdexcept>

namespace Valdoran::US {
namespace {

template <typename T>
void copyPermuted(MemImage const& source, MemImage& target, ChannelDataLayout const& from, ChannelDataLayout const& to,
                  Eigen::Vector3i const& quantities) {
  // Both images must be the typed image of T; either failing cast throws.
  auto const* src = dynamic_cast<TypedImage<T> const*>(&source);
  auto* dst = dynamic_cast<TypedImage<T>*>(&target);
  if (!src || !dst) throw std::invalid_argument("Channel data is not a typed image of its pixel type");
  int const events = quantities[0];
  int const samples = quantities[1];
  int const channels = quantities[2];
  // Each voxel's pixel components are copied one by one, so the copy keeps the component count.
  int const components = source.descriptor().channels();
  // Every (channel, sample, event) names its own target voxel, so the
  // threads share nothing they write.
#pragma omp parallel for schedule(static)
  for (int s = 0; s < events; ++s) {
    for (int c = 0; c < channels; ++c) {
      for (int f = 0; f < samples; ++f) {
        Eigen::Vector3i const a = from.packVec(c, f, s);
        Eigen::Vector3i const b = to.packVec(c, f, s);
        for (int k = 0; k < components; ++k) dst->setValue(b[0], b[1], b[2], k, src->value(a[0], a[1], a[2], k));
      }
    }
  }
}

}  // namespace

bool isChannelData(DataComponentList const& components) { return getFrameAcquisition(components) != nullptr; }

bool isChannelData(SharedImageSet const& set, int frame) {
  if (set.empty() || set.modality() != ChannelDataModality) return false;
  return getFrameAcquisition(set, frame) != nullptr;
}

FrameAcquisition const* getFrameAcquisition(DataComponentList const& components) {
  return components.get<FrameAcquisition>();
}

FrameAcquisition const* getFrameAcquisition(SharedImageSet const& set, int frame) {
  // A negative index means no frame was resolved; the set's own components are then the only
  // source.
  int const index = set.resolveFrame(frame);
  if (index >= 0) {
    // A frame's own acquisition wins over the set's.
    if (auto const* own = getFrameAcquisition(set.elementwiseComponents().components(static_cast<std::size_t>(index))))
      return own;
  }
  return getFrameAcquisition(set.components());
}

std::unique_ptr<MemImage> permuteChannelData(MemImage const& image, ChannelDataLayout const& from,
                                             ChannelDataLayout const& to) {
  if (!from.isPermutation() || !to.isPermutation())
    throw std::invalid_argument("Channel-data layouts must be permutations of channels, fast time and slow time");
  ImageDescriptor descriptor = image.descriptor();
  Eigen::Vector3i const quantities = from.unpackVec(descriptor.dimensions());  // events, samples, channels
  // Example: the default layout with dimensions (128, 2000, 64) unpacks to (64, 2000, 128); a
  // target of (SlowTime, Channels, FastTime) packs these to dimensions (64, 128, 2000).
  descriptor.setDimensions(to.packVec(quantities[2], quantities[1], quantities[0]));
  auto result = MemImage::create(descriptor);
  Utils::visitPixelType(
      descriptor.pixelType(),
      [&](auto element) { copyPermuted<decltype(element)>(image, *result, from, to, quantities); },
      [] {});
  return result;
}

}  // namespace Valdoran::US
