#pragma once

#include "Stream.h"

#include <atomic>
#include <string>

namespace Valdoran {

/// A live stream of images. Its kind tells what it carries: 5 streams of 2-D
/// images, 6 streams of volumes (channel data among them); 15 marks streams
/// of other data that image algorithms do not take. Kind and modality may be
/// changed by the thread that produces the items while others read them.
class ImageStream : public Stream {
 public:
  static constexpr int Kind2D = 5;
  static constexpr int KindVolume = 6;
  static constexpr int KindOther = 15;

  explicit ImageStream(std::string name = {}) : Stream(std::move(name)) {}
  explicit ImageStream(int kind) : m_kind(kind) {}
  ~ImageStream() override = default;

  int kind() const override { return m_kind.load(); }
  void setKind(int kind) { m_kind.store(kind); }
  int modality() const { return m_modality.load(); }
  void setModality(int modality) { m_modality.store(modality); }

  /// True when the first image row is the top of the picture.
  virtual bool topDown() const { return true; }

  /// The stream kind that carries image sets of `imageSetKind`: 2-D images
  /// and sequences of them (1, 3) give 5, volumes and sequences of volumes
  /// (2, 4) give 6, anything else 0.
  static int streamKindOf(int imageSetKind);

 private:
  std::atomic<int> m_kind{Kind2D};
  std::atomic<int> m_modality{0};
};

}  // namespace Valdoran
