#pragma once

#include "Data.h"
#include "DataList.h"

#include <memory>
#include <vector>

namespace Valdoran {

class SharedImageSet;

/// A list that owns its data items (an algorithm's output).
class OwningDataList {
 public:
  OwningDataList() = default;
  OwningDataList(OwningDataList&&) noexcept = default;
  OwningDataList& operator=(OwningDataList&&) noexcept = default;

  void add(std::unique_ptr<Data> data) { m_items.push_back(std::move(data)); }
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  Data* get(std::size_t i) const { return i < m_items.size() ? m_items[i].get() : nullptr; }
  std::unique_ptr<Data> take(std::size_t i) { return i < m_items.size() ? std::move(m_items[i]) : nullptr; }
  void clear() { m_items.clear(); }

  /// Takes the first image set whose kind is `kind` and whose modality is
  /// `modality` (0 accepts any, for either) out of the list; null when there
  /// is none.
  std::unique_ptr<SharedImageSet> extractFirstImage(int kind = 0, int modality = 0);

  DataList view() const {
    DataList out;
    for (auto const& item : m_items) out.add(item.get());
    return out;
  }

 private:
  std::vector<std::unique_ptr<Data>> m_items;
};

}  // namespace Valdoran
