/*
 * Keeps one component list per frame, growing on demand for writes.
 */
#include "ElementwiseDataComponentData.h"

namespace Valdoran {

DataComponentList& ElementwiseDataComponentData::components(std::size_t i) {
  // Asking for frame 5 of a two-frame set creates lists 2 to 5, each empty and without a parent.
  if (i >= m_lists.size()) m_lists.resize(i + 1);
  return m_lists[i];
}

DataComponentList const& ElementwiseDataComponentData::components(std::size_t i) const {
  static DataComponentList const empty;
  return i < m_lists.size() ? m_lists[i] : empty;
}

void ElementwiseDataComponentData::add(DataComponentList const& list) { m_lists.push_back(list); }

void ElementwiseDataComponentData::removeRange(std::size_t first, std::size_t count) {
  if (first >= m_lists.size()) return;
  // A count past the end is cut off: first 3 and count 10 on five lists removes lists 3 and 4.
  auto last = std::min(m_lists.size(), first + count);
  m_lists.erase(m_lists.begin() + static_cast<std::ptrdiff_t>(first), m_lists.begin() + static_cast<std::ptrdiff_t>(last));
}

void ElementwiseDataComponentData::forEach(std::function<void(DataComponentList&)> const& f) {
  for (auto& list : m_lists) f(list);
}

}  // namespace Valdoran
