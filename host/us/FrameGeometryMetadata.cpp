/*
 * Holds an owned frame geometry, or none, as a data component. Copying and assignment deep-copy
 * it, equality compares geometry values, and it is stored as a "geometry" sub-block. configure
 * calls tryConfigure, which logs the reason that readStoredForm returns; configuration writes the
 * reverse form.
 */
#include "FrameGeometryMetadata.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

namespace Valdoran::US {

FrameGeometryMetadata::FrameGeometryMetadata(std::unique_ptr<FrameGeometry> geometry) : m_geometry(std::move(geometry)) {}

// Cloning keeps the two copies independent; a null geometry copies as null.
FrameGeometryMetadata::FrameGeometryMetadata(FrameGeometryMetadata const& other)
    : DataComponent<FrameGeometryMetadata>(other), m_geometry(other.m_geometry ? other.m_geometry->clone() : nullptr) {}

FrameGeometryMetadata& FrameGeometryMetadata::operator=(FrameGeometryMetadata const& other) {
  if (this != &other) {
    DataComponent<FrameGeometryMetadata>::operator=(other);
    m_geometry = other.m_geometry ? other.m_geometry->clone() : nullptr;
  }
  return *this;
}

FrameGeometryMetadata::~FrameGeometryMetadata() = default;

bool FrameGeometryMetadata::operator==(FrameGeometryMetadata const& other) const {
  // Two nulls are equal, one null is unequal, and otherwise the geometries themselves are
  // compared.
  if (!m_geometry || !other.m_geometry) return !m_geometry && !other.m_geometry;
  return *m_geometry == *other.m_geometry;
}

void FrameGeometryMetadata::configure(Properties const* properties) { tryConfigure(properties); }

bool FrameGeometryMetadata::tryConfigure(Properties const* properties) {
  // Null properties count as taken and change nothing.
  if (!properties) return true;
  auto const reason = readStoredForm(*properties);
  if (reason) VALDORAN_LOG(Log::Error, "FrameGeometryMetadata", *reason);
  return !reason;
}

std::optional<std::string> FrameGeometryMetadata::readStoredForm(Properties const& properties) {
  Properties const* block = properties.subProperties("geometry");
  if (!block) {
    // A missing block removes the geometry and is not a refusal.
    m_geometry.reset();
    return std::nullopt;
  }
  auto geometry = FrameGeometry::create(*block);
  // The current geometry stays as it was; the message shows the stored type, or nothing when it is
  // absent.
  if (!geometry)
    return "Unknown frame geometry type " + block->paramOr<std::string>("type", "") + " during configure";
  m_geometry = std::move(geometry);
  return std::nullopt;
}

void FrameGeometryMetadata::configuration(Properties* properties) const {
  if (!properties) return;
  // Removing the old block first means a metadata without a geometry leaves no stale block behind.
  properties->removeSubProperties("geometry");
  if (m_geometry) m_geometry->configuration(*properties->addSubProperties("geometry"));
}

}  // namespace Valdoran::US
