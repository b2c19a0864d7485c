/*
 * Holds the frames of an image set in parallel vectors of images and timestamps, with per-frame
 * component lists kept beside them, so add, removeRange and clone must keep these in step. kind
 * derives the set's kind from the frames unless one was set. clone builds the new set through
 * createEmpty so that derived sets keep their type.
 */
#include "SharedImageSet.h"

#include "host/gl/GlImage.h"

namespace Valdoran {

SharedImageSet::SharedImageSet() : m_components(this) {}

SharedImageSet::~SharedImageSet() = default;

int SharedImageSet::kind() const {
  if (m_kind) return m_kind;
  if (m_images.empty()) return Data::Unknown;
  bool volume = m_images.front()->descriptor().slices() > 1;
  bool sequence = m_images.size() > 1;
  // One image of 40 slices gives 2 + 0 = 2; three 2-D images give 1 + 2 = 3.
  return (volume ? 2 : 1) + (sequence ? 2 : 0);
}

std::shared_ptr<SharedImage> SharedImageSet::get(int i) const {
  i = resolveFrame(i);
  if (i < 0 || static_cast<std::size_t>(i) >= m_images.size()) return nullptr;
  return m_images[static_cast<std::size_t>(i)];
}

void SharedImageSet::add(std::shared_ptr<SharedImage> image) {
  if (!image) return;
  m_images.push_back(std::move(image));
  // Appending a timestamp keeps both vectors the same length, which timestamp and clone rely on.
  m_timestamps.push_back(0.0);
}

void SharedImageSet::removeRange(std::size_t first, std::size_t count) {
  if (first >= m_images.size()) return;
  // count is clamped to the end; a first index beyond the end removes nothing.
  auto last = std::min(m_images.size(), first + count);
  m_images.erase(m_images.begin() + static_cast<std::ptrdiff_t>(first), m_images.begin() + static_cast<std::ptrdiff_t>(last));
  m_timestamps.erase(m_timestamps.begin() + static_cast<std::ptrdiff_t>(first),
                     m_timestamps.begin() + static_cast<std::ptrdiff_t>(last));
  m_elementwise.removeRange(first, last - first);
}

void SharedImageSet::clear() { removeRange(0, m_images.size()); }

double SharedImageSet::timestamp(std::size_t i) const { return i < m_timestamps.size() ? m_timestamps[i] : 0.0; }

void SharedImageSet::setTimestamp(std::size_t i, double milliseconds) {
  if (i < m_timestamps.size()) m_timestamps[i] = milliseconds;
}

std::unique_ptr<SharedImageSet> SharedImageSet::createEmpty() const { return std::make_unique<SharedImageSet>(); }

std::unique_ptr<SharedImageSet> SharedImageSet::clone(int options) const {
  auto copy = createEmpty();
  copy->m_modality = m_modality;
  copy->m_kind = m_kind;
  copy->m_properties = m_properties;
  copy->m_components = m_components;
  copy->m_selection = m_selection;
  if (!(options & NoImages)) {
    for (std::size_t i = 0; i < m_images.size(); ++i) {
      copy->add((options & ShallowImages) ? m_images[i] : std::shared_ptr<SharedImage>(m_images[i]->clone()));
      // add appended exactly one frame at index i, since stored frames are never null.
      copy->m_timestamps[i] = m_timestamps[i];
      if (!(options & NoElementwiseComponents)) copy->m_elementwise.components(i) = m_elementwise.components(i);
    }
  }
  copyExtraTo(*copy);
  return copy;
}

void SharedImageSet::uploadToGpu() {
  for (auto const& image : m_images) {
    ImageDescriptor const descriptor = image->descriptor();
    // The returned texture is discarded; asking for it is what creates or refreshes it.
    if (GlImage::supports(descriptor.pixelType(), descriptor.channels())) image->sharedCustom<GlImage>();
  }
}

}  // namespace Valdoran
