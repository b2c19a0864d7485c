#pragma once

#include "DataComponentList.h"
#include "ElementwiseDataComponentData.h"
#include "Selection.h"
#include "SharedImage.h"

#include "host/algorithm/Data.h"
#include "host/core/Properties.h"

#include <memory>
#include <vector>

namespace Valdoran {

/// An ordered set of images (frames) with their own and per-frame data
/// components, a modality, a selection and per-frame timestamps.
///
/// Kinds: 1 a single 2-D image, 2 a single volume (more than one slice),
/// 3 a sequence of 2-D images, 4 a sequence of volumes. The kind follows the
/// first image and the frame count unless it was set explicitly.
class SharedImageSet : public Data {
 public:
  /// Options of `clone` (flags, our choice of values): `NoImages` leaves the
  /// frames (and their component lists and timestamps) out;
  /// `NoElementwiseComponents` leaves the frames' component lists out;
  /// `ShallowImages` (4) shares the frames with the original instead of
  /// copying their pixels. Properties, modality and the set's own components
  /// are always copied. Images are deep copies otherwise.
  enum CloneOptions : int { Default = 0, NoImages = 1, NoElementwiseComponents = 2, ShallowImages = 4 };

  SharedImageSet();
  SharedImageSet(SharedImageSet const&) = delete;
  SharedImageSet& operator=(SharedImageSet const&) = delete;
  ~SharedImageSet() override;

  int kind() const override;
  /// Fixes the kind instead of deriving it; 0 returns to deriving.
  void setKind(int kind) { m_kind = kind; }

  std::size_t size() const { return m_images.size(); }
  bool empty() const { return m_images.empty(); }
  /// Frame `i`; -1 is the frame in focus. Null for an index out of range.
  std::shared_ptr<SharedImage> get(int i = -1) const;
  /// Appends a frame. Its component list is the next one appended to
  /// `elementwiseComponents()` (empty until then).
  void add(std::shared_ptr<SharedImage> image);
  void add(std::unique_ptr<SharedImage> image) { add(std::shared_ptr<SharedImage>(std::move(image))); }
  void removeRange(std::size_t first, std::size_t count);
  void clear();

  int modality() const { return m_modality; }
  void setModality(int modality) { m_modality = modality; }

  DataComponentList& components() { return m_components; }
  DataComponentList const& components() const { return m_components; }
  ElementwiseDataComponentData& elementwiseComponents() { return m_elementwise; }
  ElementwiseDataComponentData const& elementwiseComponents() const { return m_elementwise; }

  Selection& selection() { return m_selection; }
  Selection const& selection() const { return m_selection; }
  /// The frame index `i`, with -1 meaning the frame in focus.
  int resolveFrame(int i) const { return i == -1 ? m_selection.focus() : i; }

  double timestamp(std::size_t i) const;
  void setTimestamp(std::size_t i, double milliseconds);

  Properties& properties() { return m_properties; }
  Properties const& properties() const { return m_properties; }

  /// A copy that keeps the dynamic type of the set.
  std::unique_ptr<SharedImageSet> clone(int options = Default) const;

  /// Makes every frame available on the GPU: each frame whose pixels have an
  /// OpenGL texture format gets an up-to-date texture (uploaded in the calling
  /// thread's context, or the thread's own one). Frames without a texture
  /// format are left as they are.
  virtual void uploadToGpu();

 protected:
  /// A new, empty set of the same dynamic type (derived sets override it).
  virtual std::unique_ptr<SharedImageSet> createEmpty() const;
  /// Copies what derived sets add (called by `clone`).
  virtual void copyExtraTo(SharedImageSet& /*target*/) const {}

 private:
  std::vector<std::shared_ptr<SharedImage>> m_images;
  std::vector<double> m_timestamps;
  DataComponentList m_components;
  ElementwiseDataComponentData m_elementwise;
  Selection m_selection;
  Properties m_properties;
  int m_modality = 0;
  int m_kind = 0;
};

}  // namespace Valdoran
