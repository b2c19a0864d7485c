#pragma once

#include "Configurable.h"
#include "Log.h"
#include "Properties.h"
#include "Signal.h"

#include <map>
#include <mutex>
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

  /// Called by the owner when it goes away first.
  void detachOwner() { m_owner = nullptr; }

 protected:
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
    writeMetadata(properties, PropertyValue<T>::toText(m_default));
  }

  void resetToDefault() override { setValue(m_default); }

  Signal<T> signalValueChanged;

 private:
  mutable std::mutex m_mutex;
  T m_value;
  T m_default;
};

}  // namespace Valdoran
