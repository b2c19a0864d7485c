#pragma once

#include "PropertyValue.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Valdoran {

/// A hierarchical tree of named parameters. Each parameter holds its value as
/// text together with an optional default, a parameter type and string
/// attributes ("min", "max", "step", "suffix", "decimals", "values", ...) for
/// user interfaces. Named sub-blocks may repeat and keep their order; a list
/// is stored as a run of sub-blocks with one name.
class Properties {
 public:
  /// Parameter type of a choice among the texts of the "values" attribute.
  static constexpr int ChoiceType = 8;

  explicit Properties(std::string name = {});
  Properties(Properties const& other);
  Properties& operator=(Properties const& other);
  Properties(Properties&&) noexcept = default;
  Properties& operator=(Properties&&) noexcept = default;
  ~Properties();

  std::string const& name() const { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }

  /// Sets (or replaces) the value of `key`, keeping its attributes.
  template <typename T>
  void setParam(std::string const& key, T const& value) {
    entry(key).value = PropertyValue<T>::toText(value);
  }
  void setParam(std::string const& key, char const* value) { entry(key).value = value; }

  /// Reads `key` into `value`. Returns false and leaves `value` untouched when
  /// the key is absent or its text does not read as a T.
  template <typename T>
  bool param(std::string const& key, T& value) const {
    auto const* e = find(key);
    if (!e) return false;
    auto parsed = PropertyValue<T>::fromText(e->value);
    if (!parsed) return false;
    value = std::move(*parsed);
    return true;
  }

  /// The value of `key`, or `fallback` when absent or unreadable.
  template <typename T>
  T paramOr(std::string const& key, T fallback) const {
    param(key, fallback);
    return fallback;
  }

  bool hasParam(std::string const& key) const { return find(key) != nullptr; }
  std::optional<std::string> paramText(std::string const& key) const;
  void removeParam(std::string const& key);
  std::vector<std::string> paramNames() const;

  template <typename T>
  void setParamDefault(std::string const& key, T const& value) {
    entry(key).defaultValue = PropertyValue<T>::toText(value);
  }
  std::optional<std::string> paramDefaultText(std::string const& key) const;

  void setParamType(std::string const& key, int type) { entry(key).type = type; }
  int paramType(std::string const& key) const;

  void setParamAttribute(std::string const& key, std::string const& attribute, std::string value);
  std::optional<std::string> paramAttribute(std::string const& key, std::string const& attribute) const;
  std::map<std::string, std::string> paramAttributes(std::string const& key) const;

  /// Attributes of the block itself (for example the "label" that titles a
  /// settings page); given ones replace those of the same name.
  void setAttributes(std::map<std::string, std::string> const& attributes);
  std::map<std::string, std::string> const& attributes() const { return m_attributes; }

  /// Appends a new, empty sub-block and returns it (owned by this tree).
  Properties* addSubProperties(std::string const& name);
  /// Appends a copy of `block` under its own name.
  Properties* addSubProperties(Properties const& block);
  /// First sub-block of that name, or null.
  Properties* subProperties(std::string const& name) const;
  /// All sub-blocks of that name, in order.
  std::vector<Properties*> subPropertiesList(std::string const& name) const;
  /// All sub-blocks, in order.
  std::vector<Properties*> subPropertiesList() const;
  /// Removes every sub-block of that name.
  void removeSubProperties(std::string const& name);
  void clear();

  /// Merges `other` into this tree: its parameters replace those of the same
  /// key, its sub-blocks are appended.
  void copyFrom(Properties const& other);

  bool operator==(Properties const& other) const;
  bool operator!=(Properties const& other) const { return !(*this == other); }

  /// XML form. `fromXml` returns null when the text is not a properties file
  /// (then `error`, when given, says why).
  std::string toXml() const;
  static std::unique_ptr<Properties> fromXml(std::string const& text, std::string* error = nullptr);
  bool save(std::string const& path) const;
  /// Reads a properties file: a regular file of at most `File::MaxReadSize`
  /// bytes; null (and `error`, when given, says why) otherwise.
  static std::unique_ptr<Properties> load(std::string const& path, std::string* error = nullptr);

 private:
  struct Entry {
    std::string key;
    std::string value;
    std::optional<std::string> defaultValue;
    int type = 0;
    std::map<std::string, std::string> attributes;
    bool operator==(Entry const& o) const {
      return key == o.key && value == o.value && defaultValue == o.defaultValue && type == o.type &&
             attributes == o.attributes;
    }
  };

  Entry& entry(std::string const& key);
  Entry const* find(std::string const& key) const;
  void reindex();

  friend class PropertiesXml;

  std::string m_name;
  std::vector<Entry> m_entries;
  /// Position of each key in `m_entries`: reading or writing a block of n
  /// parameters costs n look-ups of constant time, not n^2 comparisons.
  std::unordered_map<std::string, std::size_t> m_index;
  std::map<std::string, std::string> m_attributes;
  std::vector<std::unique_ptr<Properties>> m_children;
};

}  // namespace Valdoran
