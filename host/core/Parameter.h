#pragma once

#include "Configurable.h"
#include "Log.h"
#include "Properties.h"
#include "Signal.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran {

/// The untyped part of a parameter: name, parameter type, user-interface
/// attributes and deprecated alias names.
class ParameterBase {
 public:
  ParameterBase(std::string name, Configurable* owner);
  ParameterBase(ParameterBase const&) = delete;
  ParameterBase& operator=(ParameterBase const&) = delete;
  virtual ~ParameterBase();

  std::string const& name() const { return m_name; }

  /// Parameter type as stored (0 plain, `Properties::ChoiceType` for a choice).
  int type() const { return m_type; }
  void setType(int type) { m_type = type; }

  void setAttribute(std::string const& key, std::string value) { m_attributes[key] = std::move(value); }
  std::map<std::string, std::string> const& attributes() const { return m_attributes; }

  /// An older key that is still read; using it logs a deprecation warning.
  void addDeprecatedName(std::string name) { m_deprecatedNames.push_back(std::move(name)); }

  virtual void configure(Properties const& properties) = 0;
  virtual void configuration(Properties& properties) const = 0;
  virtual void resetToDefault() = 0;
  /// The default value in its stored text form.
  virtual std::string defaultText() const = 0;

  /// Why the stored text `text` is no value of this parameter: it does not
  /// read as one, or it is a choice outside the "keys" attribute (when the
  /// parameter has one). Nothing when it is a value.
  std::optional<std::string> problemWith(std::string const& text) const;

  /// Called by the owner when it goes away first.
  void detachOwner() { m_owner = nullptr; }

 protected:
  /// The value that `text` reads as, written as the parameter writes it;
  /// nothing when it does not read as a value of the parameter's type.
  virtual std::optional<std::string> valueText(std::string const& text) const = 0;
  /// The key under which `properties` holds this parameter: its name, or a
  /// deprecated alias (with a warning), or empty when none is present.
  std::string keyIn(Properties const& properties) const;
  /// Tells the owner that this parameter took a new value.
  void notifyOwner() const;
  void writeMetadata(Properties& properties, std::string const& defaultText) const;

 private:
  std::string m_name;
  Configurable* m_owner;
  int m_type = 0;
  std::map<std::string, std::string> m_attributes;
  std::vector<std::string> m_deprecatedNames;
};

/// A named, typed value with a default. Its change signal fires only when a
/// new value differs from the current one. Access is thread-safe.
template <typename T>
class Parameter : public ParameterBase {
 public:
  Parameter(std::string name, T defaultValue, Configurable* owner = nullptr)
      : ParameterBase(std::move(name), owner), m_value(defaultValue), m_default(std::move(defaultValue)) {}

  T value() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
  }
  operator T() const { return value(); }

  T defaultValue() const { return m_default; }

  /// Returns true when the value changed (and the signal fired).
  bool setValue(T const& value) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_value == value) return false;
      m_value = value;
    }
    signalValueChanged.emitSignal(value);
    notifyOwner();
    return true;
  }
  Parameter& operator=(T const& value) {
    setValue(value);
    return *this;
  }

  void configure(Properties const& properties) override {
    std::string key = keyIn(properties);
    if (key.empty()) return;
    T v = value();
    if (properties.param(key, v)) setValue(v);
  }

  void configuration(Properties& properties) const override {
    properties.setParam(name(), value());
    writeMetadata(properties, defaultText());
  }

  void resetToDefault() override { setValue(m_default); }
  std::string defaultText() const override { return PropertyValue<T>::toText(m_default); }

  Signal<T> signalValueChanged;

 protected:
  std::optional<std::string> valueText(std::string const& text) const override {
    auto const value = PropertyValue<T>::fromText(text);
    return value ? std::optional<std::string>(PropertyValue<T>::toText(*value)) : std::nullopt;
  }

 private:
  mutable std::mutex m_mutex;
  T m_value;
  T m_default;
};

}  // namespace Valdoran
