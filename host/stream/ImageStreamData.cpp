/*
 * Holds a stream item's images as a shared set, tells whether any image currently has an OpenGL
 * representation, and hands out shallow clones of the set to consumers.
 */
#include "ImageStreamData.h"

#include "ImageStream.h"

#include "host/gl/GlImage.h"
#include "host/image/SharedImageSet.h"

namespace Valdoran {

ImageStreamData::ImageStreamData(ImageStream const* stream, std::unique_ptr<SharedImageSet> images)
    : StreamData(stream), m_images(std::move(images)) {}

ImageStreamData::~ImageStreamData() = default;

void ImageStreamData::setImages(std::unique_ptr<SharedImageSet> images) { m_images = std::move(images); }

// Null images are skipped; an absent or empty set gives false.
bool ImageStreamData::containsGlImage() const {
  if (!m_images) return false;
  for (std::size_t i = 0; i < m_images->size(); ++i)
    if (auto image = m_images->get(static_cast<int>(i)); image && image->currentRepresentation<GlImage>()) return true;
  return false;
}

std::shared_ptr<SharedImageSet> ImageStreamData::shallowCloneToSharedImageSet() const {
  if (!m_images) return nullptr;
  return m_images->clone(SharedImageSet::ShallowImages);
}

}  // namespace Valdoran
