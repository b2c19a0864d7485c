/*
 * An image set type that owns one frame geometry. Copying through createEmpty and copyExtraTo
 * keeps the type and gives the copy its own clone of the geometry.
 */
#include "UltrasoundSweep.h"

namespace Valdoran::US {

UltrasoundSweep::UltrasoundSweep() = default;

UltrasoundSweep::~UltrasoundSweep() = default;

std::unique_ptr<SharedImageSet> UltrasoundSweep::createEmpty() const { return std::make_unique<UltrasoundSweep>(); }

void UltrasoundSweep::copyExtraTo(SharedImageSet& target) const {
  // A target that is not a sweep receives no geometry.
  if (auto* sweep = dynamic_cast<UltrasoundSweep*>(&target))
    sweep->m_geometry = m_geometry ? m_geometry->clone() : nullptr;
}

}  // namespace Valdoran::US
