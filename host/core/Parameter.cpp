/*
 * Implements the untyped side of a parameter: construction registers with the owning Configurable,
 * destruction unregisters unless `detachOwner` cleared the owner, and changes are reported through
 * the owner's parameters-changed signal.
 */
#include "Parameter.h"

#include "String.h"

namespace Valdoran {

ParameterBase::ParameterBase(std::string name, Configurable* owner) : m_name(std::move(name)), m_owner(owner) {
  if (m_owner) m_owner->registerParameter(this);
}

ParameterBase::~ParameterBase() {
  if (m_owner) m_owner->unregisterParameter(this);
}

void ParameterBase::notifyOwner() const {
  if (m_owner) m_owner->signalParametersChanged.emitSignal();
}

std::string ParameterBase::keyIn(Properties const& properties) const {
  if (properties.hasParam(m_name)) return m_name;
  // The current name wins; otherwise the first deprecated alias, in the order added, that the
  // properties hold.
  for (auto const& old : m_deprecatedNames) {
    if (properties.hasParam(old)) {
      VALDORAN_LOG(Log::Warning, "Core.Parameter",
                   "Using deprecated parameter name '" << old << "'. Please use: '" << m_name << "' instead.");
      return old;
    }
  }
  return {};
}

std::optional<std::string> ParameterBase::problemWith(std::string const& text) const {
  auto const value = valueText(text);
  if (!value) return "\"" + String::printable(text, 200) + "\" is no value of it";
  auto const keys = m_attributes.find("keys");
  // Only choices with a "keys" attribute are checked further; e.g. keys "fast, slow" are split and
  // trimmed to "fast" and "slow", then compared with the normalised value.
  if (m_type != Properties::ChoiceType || keys == m_attributes.end()) return std::nullopt;
  for (auto const& key : String::split(keys->second, ",", String::Trim))
    if (key == *value) return std::nullopt;
  return "\"" + String::printable(text, 200) + "\" is none of its choices " + keys->second;
}

void ParameterBase::writeMetadata(Properties& properties, std::string const& defaultText) const {
  properties.setParamDefault(m_name, defaultText);
  // A plain type, 0, is not written.
  if (m_type) properties.setParamType(m_name, m_type);
  for (auto const& [key, value] : m_attributes) properties.setParamAttribute(m_name, key, value);
}

}  // namespace Valdoran
