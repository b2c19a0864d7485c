#pragma once

#include "FrameGeometry.h"

#include "host/image/SharedImageSet.h"

#include <memory>

namespace Valdoran::US {

/// An image set of ultrasound frames that share one frame geometry, held by
/// the set itself (not as a data component). Copies keep the type and the
/// geometry.
class UltrasoundSweep : public SharedImageSet {
 public:
  UltrasoundSweep();
  ~UltrasoundSweep() override;

  /// The sweep's geometry, or null.
  FrameGeometry const* frameGeometry() const { return m_geometry.get(); }
  FrameGeometry* frameGeometry() { return m_geometry.get(); }
  /// Takes ownership of `geometry` (null removes it).
  void setFrameGeometry(std::unique_ptr<FrameGeometry> geometry) { m_geometry = std::move(geometry); }
  /// Keeps a copy of `geometry`.
  void setFrameGeometry(FrameGeometry const& geometry) { m_geometry = geometry.clone(); }

 protected:
  std::unique_ptr<SharedImageSet> createEmpty() const override;
  void copyExtraTo(SharedImageSet& target) const override;

 private:
  std::unique_ptr<FrameGeometry> m_geometry;
};

}  // namespace Valdoran::US
