#pragma once

#include "StreamData.h"

#include <memory>

namespace Valdoran {

class ImageStream;
class SharedImageSet;

/// A stream item holding one image set (one image per source, say).
class ImageStreamData : public StreamData {
 public:
  ImageStreamData(ImageStream const* stream, std::unique_ptr<SharedImageSet> images);
  ~ImageStreamData() override;

  /// The images; null when the item holds none.
  SharedImageSet const* images() const { return m_images.get(); }
  virtual void setImages(std::unique_ptr<SharedImageSet> images);

  /// True when an image's current content lives in an OpenGL texture (made
  /// in the emitting thread's context).
  bool containsGlImage() const;

  /// A new set sharing this item's images (not copying their pixels), with
  /// their component lists, timestamps, modality and the set's own components.
  std::shared_ptr<SharedImageSet> shallowCloneToSharedImageSet() const;

 private:
  std::shared_ptr<SharedImageSet> m_images;
};

}  // namespace Valdoran
