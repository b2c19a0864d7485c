/*
 * Keeps an owned, ordered list of data components. Adding a component whose kind is already
 * present updates the existing one in place, and copying clones each component.
 */
#include "DataComponentList.h"

#include <cstring>
#include <string>

namespace Valdoran {
namespace {

bool matches(DataComponentBase const& existing, DataComponentBase const& added) {
  // Equal type names match first. Otherwise, an added component whose type name contains
  // "PyDataComponent" matches an existing one of the same id, whatever that one's type.
  if (std::strcmp(typeid(existing).name(), typeid(added).name()) == 0) return true;
  return std::string(typeid(added).name()).find("PyDataComponent") != std::string::npos &&
         existing.id() == added.id();
}

}  // namespace

DataComponentList::DataComponentList(DataComponentList const& other) : m_parent(other.m_parent) {
  for (auto const& c : other.m_components) m_components.push_back(c->clone());
}

DataComponentList& DataComponentList::operator=(DataComponentList const& other) {
  if (this != &other) {
    std::vector<std::unique_ptr<DataComponentBase>> copies;
    for (auto const& c : other.m_components) copies.push_back(c->clone());
    // The clones are built before the swap, so a throwing clone leaves this list unchanged; the
    // list keeps its own parent.
    m_components = std::move(copies);
  }
  return *this;
}

DataComponentList::~DataComponentList() = default;

DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase>& component) {
  if (!component) return nullptr;
  for (auto const& existing : m_components) {
    if (matches(*existing, *component)) {
      existing->assign(*component);
      return existing.get();
    }
  }
  // Only a component that is appended is given the list's parent.
  if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(component.get()))
    withParent->setParent(m_parent);
  m_components.push_back(std::move(component));
  signalChanged.emitSignal();
  return m_components.back().get();
}

void DataComponentList::add(DataComponentList const& other) {
  for (auto const& c : other.m_components) {
    auto copy = c->clone();
    // Each clone goes through the matching rule, so components of a kind already here update the
    // existing ones.
    add(copy);
  }
}

std::vector<DataComponentBase*> DataComponentList::components() const {
  std::vector<DataComponentBase*> out;
  for (auto const& c : m_components) out.push_back(c.get());
  return out;
}

void DataComponentList::clear() {
  // An empty list stays silent, so clearing twice signals once.
  if (m_components.empty()) return;
  m_components.clear();
  signalChanged.emitSignal();
}

bool DataComponentList::eraseAt(std::size_t index) {
  m_components.erase(m_components.begin() + static_cast<std::ptrdiff_t>(index));
  signalChanged.emitSignal();
  return true;
}

}  // namespace Valdoran
