#pragma once

#include "Data.h"

#include <cstddef>
#include <vector>

namespace Valdoran {

/// A non-owning list of data items, as selected by the user.
class DataList {
 public:
  DataList() = default;
  DataList(std::initializer_list<Data*> items) : m_items(items) {}

  void add(Data* data) { m_items.push_back(data); }
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  Data* get(std::size_t i) const { return i < m_items.size() ? m_items[i] : nullptr; }

  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<Data*> m_items;
};

}  // namespace Valdoran
