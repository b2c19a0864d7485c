/*
 * Moves the first matching image set out of the owned list to the caller.
 */
#include "OwningDataList.h"

#include "host/image/SharedImageSet.h"

namespace Valdoran {

std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(int kind, int modality) {
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    auto* set = dynamic_cast<SharedImageSet*>(it->get());
    if (!set) continue;
    if (kind != 0 && set->kind() != kind) continue;
    if (modality != 0 && set->modality() != modality) continue;
    // Released before erasing, so the erase does not delete the set returned.
    it->release();
    m_items.erase(it);
    return std::unique_ptr<SharedImageSet>(set);
  }
  return nullptr;
}

}  // namespace Valdoran
