/*
 * Filters the selected items down to image sets, with 0 as a wildcard for kind and for modality.
 */
#include "DataList.h"

#include "host/image/SharedImageSet.h"

namespace Valdoran {

std::vector<SharedImageSet*> DataList::getImages(int kind, int modality) const {
  std::vector<SharedImageSet*> out;
  for (auto* item : m_items) {
    // The cast skips items that are not image sets; the result keeps the order of the selection.
    auto* set = dynamic_cast<SharedImageSet*>(item);
    if (!set) continue;
    if (kind != 0 && set->kind() != kind) continue;
    if (modality != 0 && set->modality() != modality) continue;
    out.push_back(set);
  }
  return out;
}

SharedImageSet* DataList::getImage(int kind, int modality) const {
  auto sets = getImages(kind, modality);
  return sets.empty() ? nullptr : sets.front();
}

}  // namespace Valdoran
