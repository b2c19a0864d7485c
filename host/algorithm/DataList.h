#pragma once

#include "Data.h"

#include <cstddef>
#include <vector>

namespace Valdoran {

class SharedImageSet;

/// A non-owning list of data items, as selected by the user.
class DataList {
 public:
  DataList() = default;
  DataList(std::initializer_list<Data*> items) : m_items(items) {}

  void add(Data* data) { m_items.push_back(data); }
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  Data* get(std::size_t i) const { return i < m_items.size() ? m_items[i] : nullptr; }

  /// The image sets among the items whose kind is `kind` and whose modality
  /// is `modality` (0 accepts any, for either).
  std::vector<SharedImageSet*> getImages(int kind = 0, int modality = 0) const;
  /// The first such image set, or null.
  SharedImageSet* getImage(int kind = 0, int modality = 0) const;

  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<Data*> m_items;
};

}  // namespace Valdoran
