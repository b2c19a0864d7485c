#pragma once

#include "imagemath/nodes/MaskLeafBase.h"

#include "host/imagemath/GlExprInterface.h"

#include <stdexcept>

namespace Valdoran::ImageMath::internal {

/// False when a mask leaf in the tree below `root` holds no mask.
inline bool allMasksPresent(GlExprInterface const& root) {
  if (auto const* leaf = dynamic_cast<MaskLeafBase const*>(&root); leaf && !leaf->mask()) return false;
  for (auto const* child : root.children())
    if (!allMasksPresent(*child)) return false;
  return true;
}

/// Throws std::invalid_argument when a mask leaf in the tree below `root`
/// holds no mask: such a tree cannot be evaluated (there is no mask to ask),
/// and the evaluation refuses it before it starts.
inline void checkMasksPresent(GlExprInterface const& root) {
  if (!allMasksPresent(root)) throw std::invalid_argument("A mask leaf without a mask cannot be evaluated");
}

}  // namespace Valdoran::ImageMath::internal
