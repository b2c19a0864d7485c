/*
 * Keeps the parameters of one block in a vector in the order they were first set, with a hash
 * index from key to position. `entry` adds keys, and `find` looks them up for the readers. Each
 * block owns its sub-blocks through `unique_ptr`, so copies are deep and `operator==` compares
 * whole trees in order. The XML form, saving and loading are handed on to `PropertiesXml`.
 */
#include "Properties.h"

#include "File.h"
#include "PropertiesXml.h"

#include <algorithm>
#include <fstream>

namespace Valdoran {

Properties::Properties(std::string name) : m_name(std::move(name)) {}

Properties::Properties(Properties const& other)
    : m_name(other.m_name), m_entries(other.m_entries), m_index(other.m_index), m_attributes(other.m_attributes) {
  // Sub-blocks are cloned, so the copy owns a separate tree.
  for (auto const& child : other.m_children) m_children.push_back(std::make_unique<Properties>(*child));
}

Properties& Properties::operator=(Properties const& other) {
  if (this != &other) {
    // Copy first, then move: if copying throws, `*this` is left unchanged.
    Properties copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Properties::~Properties() = default;

Properties::Entry& Properties::entry(std::string const& key) {
  // A new key is mapped to the current size, which is the position it gets when it is appended. An
  // existing key keeps its place, so a key that is set again does not move.
  auto [it, added] = m_index.try_emplace(key, m_entries.size());
  if (added) m_entries.push_back(Entry{key, {}, std::nullopt, 0, {}});
  // The reference can become invalid when a later new key makes the vector grow.
  return m_entries[it->second];
}

Properties::Entry const* Properties::find(std::string const& key) const {
  auto it = m_index.find(key);
  return it == m_index.end() ? nullptr : &m_entries[it->second];
}

void Properties::reindex() {
  m_index.clear();
  for (std::size_t i = 0; i < m_entries.size(); ++i) m_index.emplace(m_entries[i].key, i);
}

std::optional<std::string> Properties::paramText(std::string const& key) const {
  if (auto const* e = find(key)) return e->value;
  return std::nullopt;
}

void Properties::removeParam(std::string const& key) {
  if (!m_index.count(key)) return;
  // Removing an entry shifts the ones after it, so the index is rebuilt: with a, b, c at 0, 1, 2,
  // removing a leaves b at 0 and c at 1.
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [&](Entry const& e) { return e.key == key; }),
                  m_entries.end());
  reindex();
}

std::vector<std::string> Properties::paramNames() const {
  std::vector<std::string> names;
  for (auto const& e : m_entries) names.push_back(e.key);
  return names;
}

std::optional<std::string> Properties::paramDefaultText(std::string const& key) const {
  if (auto const* e = find(key)) return e->defaultValue;
  return std::nullopt;
}

int Properties::paramType(std::string const& key) const {
  auto const* e = find(key);
  // An absent key gives 0, the same as a key whose type was never set.
  return e ? e->type : 0;
}

void Properties::setParamAttribute(std::string const& key, std::string const& attribute, std::string value) {
  // Setting an attribute on an absent key creates that key with an empty value.
  entry(key).attributes[attribute] = std::move(value);
}

std::optional<std::string> Properties::paramAttribute(std::string const& key, std::string const& attribute) const {
  auto const* e = find(key);
  if (!e) return std::nullopt;
  auto it = e->attributes.find(attribute);
  if (it == e->attributes.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> Properties::paramAttributes(std::string const& key) const {
  auto const* e = find(key);
  return e ? e->attributes : std::map<std::string, std::string>{};
}

void Properties::setAttributes(std::map<std::string, std::string> const& attributes) {
  // Attribute names that are not given keep their old values.
  for (auto const& [key, value] : attributes) m_attributes[key] = value;
}

Properties* Properties::addSubProperties(std::string const& name) {
  m_children.push_back(std::make_unique<Properties>(name));
  // The pointer stays valid while the child is in the tree, because growing the vector moves only
  // the `unique_ptr`.
  return m_children.back().get();
}

Properties* Properties::addSubProperties(Properties const& block) {
  m_children.push_back(std::make_unique<Properties>(block));
  return m_children.back().get();
}

Properties* Properties::subProperties(std::string const& name) const {
  for (auto const& child : m_children)
    if (child->name() == name) return child.get();
  return nullptr;
}

std::vector<Properties*> Properties::subPropertiesList(std::string const& name) const {
  std::vector<Properties*> out;
  for (auto const& child : m_children)
    if (child->name() == name) out.push_back(child.get());
  return out;
}

std::vector<Properties*> Properties::subPropertiesList() const {
  std::vector<Properties*> out;
  for (auto const& child : m_children) out.push_back(child.get());
  return out;
}

void Properties::removeSubProperties(std::string const& name) {
  // Pointers to the removed sub-blocks become invalid.
  m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                  [&](std::unique_ptr<Properties> const& c) { return c->name() == name; }),
                   m_children.end());
}

void Properties::clear() {
  // The name is kept; everything else goes.
  m_entries.clear();
  m_index.clear();
  m_attributes.clear();
  m_children.clear();
}

void Properties::copyFrom(Properties const& other) {
  // The whole entry is replaced, including its default, type and attributes. New keys are appended
  // in the order they have in `other`. The block attributes and the name of `other` are not
  // merged.
  for (auto const& e : other.m_entries) entry(e.key) = e;
  for (auto const& child : other.m_children) m_children.push_back(std::make_unique<Properties>(*child));
}

bool Properties::operator==(Properties const& other) const {
  // Entries are compared in order, so the same parameters set in a different order are unequal.
  // The index is not compared because it follows from the entries.
  if (m_name != other.m_name || !(m_entries == other.m_entries) || m_attributes != other.m_attributes ||
      m_children.size() != other.m_children.size())
    return false;
  for (std::size_t i = 0; i < m_children.size(); ++i)
    if (*m_children[i] != *other.m_children[i]) return false;
  return true;
}

std::string Properties::toXml() const { return PropertiesXml::write(*this); }

std::unique_ptr<Properties> Properties::fromXml(std::string const& text, std::string* error) {
  return PropertiesXml::read(text, error);
}

bool Properties::save(std::string const& path) const {
  // Binary mode writes the XML bytes unchanged, with no newline translation.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << toXml();
  // True only if the stream saw no error while it was opened and written.
  return static_cast<bool>(out);
}

std::unique_ptr<Properties> Properties::load(std::string const& path, std::string* error) {
  // The read is limited to `MaxReadSize` bytes, and a failure fills `error`.
  auto text = Filesystem::File(path).readText(Filesystem::File::MaxReadSize, error);
  if (!text) return nullptr;
  return fromXml(*text, error);
}

}  // namespace Valdoran
