#pragma once

#include "host/core/DataComponentBase.h"
#include "host/core/Signal.h"

#include <memory>
#include <typeinfo>
#include <vector>

namespace Valdoran {

/// An ordered list of owned data components, with a change signal and the
/// object it belongs to (its parent). Copies clone every component.
class DataComponentList {
 public:
  DataComponentList() = default;
  explicit DataComponentList(void* parent) : m_parent(parent) {}
  DataComponentList(DataComponentList const& other);
  DataComponentList& operator=(DataComponentList const& other);
  DataComponentList(DataComponentList&&) noexcept = default;
  DataComponentList& operator=(DataComponentList&&) noexcept = default;
  ~DataComponentList();

  void* parent() const { return m_parent; }
  void setParent(void* parent) { m_parent = parent; }

  /// Adds a component. A component of the same dynamic type already in the
  /// list (or, for Python-defined components, of the same id) takes over the
  /// new one's values, stays in place and is returned; the new one is then not
  /// taken and nothing is signalled. Otherwise the new one is appended, gets
  /// the list's parent if it wants one, the change signal fires, and it is
  /// returned. Null adds nothing and returns null.
  DataComponentBase* add(std::unique_ptr<DataComponentBase>& component);
  template <typename T>
  T* add(std::unique_ptr<T> component) {
    std::unique_ptr<DataComponentBase> base(component.release());
    auto* result = add(base);
    return static_cast<T*>(result);
  }

  /// Adds a copy of every component of `other` by the rule of `add`.
  void add(DataComponentList const& other);

  /// The first component whose dynamic type is exactly T, or null.
  template <typename T>
  T* get() const {
    for (auto const& c : m_components)
      if (typeid(*c) == typeid(T)) return static_cast<T*>(c.get());
    return nullptr;
  }

  /// The first component of exactly type T; a default T is added when there is none.
  template <typename T>
  T& getOrCreate() {
    if (T* existing = get<T>()) return *existing;
    return *add(std::make_unique<T>());
  }

  /// Removes the first component of exactly type T that is not persistent.
  template <typename T>
  bool erase() {
    for (std::size_t i = 0; i < m_components.size(); ++i) {
      auto* c = m_components[i].get();
      if (typeid(*c) == typeid(T) && !dynamic_cast<PersistentDataComponent*>(c)) return eraseAt(i);
    }
    return false;
  }

  std::size_t size() const { return m_components.size(); }
  bool empty() const { return m_components.empty(); }
  DataComponentBase* at(std::size_t i) const { return m_components[i].get(); }
  std::vector<DataComponentBase*> components() const;
  void clear();

  Signal<> signalChanged;

 private:
  bool eraseAt(std::size_t index);

  void* m_parent = nullptr;
  std::vector<std::unique_ptr<DataComponentBase>> m_components;
};

}  // namespace Valdoran
