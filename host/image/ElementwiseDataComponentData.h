#pragma once

#include "DataComponentList.h"

#include <deque>
#include <functional>

namespace Valdoran {

/// One component list per frame of an image set, kept in frame order.
class ElementwiseDataComponentData {
 public:
  /// The list of frame `i`; the non-const form creates missing lists, the
  /// const form gives an empty list for a frame without one.
  DataComponentList& components(std::size_t i);
  DataComponentList const& components(std::size_t i) const;

  /// Appends a copy of `list` as the list of the next frame without one.
  void add(DataComponentList const& list);
  void removeRange(std::size_t first, std::size_t count);
  void resize(std::size_t frames) { m_lists.resize(frames); }
  std::size_t size() const { return m_lists.size(); }
  void forEach(std::function<void(DataComponentList&)> const& f);

 private:
  // A deque keeps references to the lists valid while frames are added.
  std::deque<DataComponentList> m_lists;
};

}  // namespace Valdoran
