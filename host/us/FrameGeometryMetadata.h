#pragma once

#include "FrameGeometry.h"

#include "host/core/DataComponentBase.h"

#include <memory>
#include <optional>
#include <string>

namespace Valdoran::US {

/// Data component holding the frame geometry of an image, or none.
///
/// Stored form: a sub-block "geometry" with the geometry's stored form
/// (`FrameGeometry::configuration`) when there is one. `configure` replaces
/// the geometry by the one in "geometry", or removes it when the block has no
/// such sub-block; a sub-block of unknown kind logs an error and keeps the
/// current geometry.
class FrameGeometryMetadata : public DataComponent<FrameGeometryMetadata> {
 public:
  FrameGeometryMetadata() = default;
  explicit FrameGeometryMetadata(std::unique_ptr<FrameGeometry> geometry);
  FrameGeometryMetadata(FrameGeometryMetadata const& other);
  FrameGeometryMetadata& operator=(FrameGeometryMetadata const& other);
  ~FrameGeometryMetadata() override;

  std::string id() const override { return "FrameGeometryMetadata"; }

  /// The geometry, or null.
  FrameGeometry const* frameGeometry() const { return m_geometry.get(); }
  FrameGeometry* frameGeometry() { return m_geometry.get(); }
  /// Takes ownership of `geometry` (null removes the geometry).
  void setFrameGeometry(std::unique_ptr<FrameGeometry> geometry) { m_geometry = std::move(geometry); }
  /// Keeps a copy of `geometry`.
  void setFrameGeometry(FrameGeometry const& geometry) { m_geometry = geometry.clone(); }

  /// Both without a geometry, or geometries equal by `FrameGeometry::operator==`.
  bool operator==(FrameGeometryMetadata const& other) const;
  bool operator!=(FrameGeometryMetadata const& other) const { return !(*this == other); }

  void configure(Properties const* properties) override;
  /// `configure`, telling whether the form was taken: false when it was
  /// refused (a geometry of unknown kind, logged), true otherwise.
  bool tryConfigure(Properties const* properties);
  /// `tryConfigure` without the log: the reason a stored form is refused, or
  /// nothing when it was taken (a form without a geometry removes it).
  std::optional<std::string> readStoredForm(Properties const& properties);
  void configuration(Properties* properties) const override;

 private:
  std::unique_ptr<FrameGeometry> m_geometry;
};

}  // namespace Valdoran::US
