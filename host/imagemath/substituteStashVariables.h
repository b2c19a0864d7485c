#pragma once

#include "GlExprInterface.h"

#include "imagemath/nodes/StashVariable.h"

#include <vector>

namespace Valdoran::ImageMath::internal {

/// Makes every stash variable in the tree below `root` (root included) read
/// the records `entries`.
template <typename T>
void substituteStashVariables(GlExprInterface* root, std::vector<StashEntry<T>>& entries) {
  if (!root) return;
  if (auto* variable = dynamic_cast<StashVariable<T>*>(root)) variable->setEntries(&entries);
  for (auto* child : root->children()) substituteStashVariables(child, entries);
}

}  // namespace Valdoran::ImageMath::internal
