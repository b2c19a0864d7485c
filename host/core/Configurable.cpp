/*
 * Forwards configure, configuration and default resets to each registered parameter in
 * registration order. The list holds pointers the object does not own, which the parameters add
 * and remove themselves.
 */
#include "Configurable.h"

#include "Parameter.h"
#include "Properties.h"

#include <algorithm>

namespace Valdoran {

Configurable::~Configurable() {
  // Parameters still listed are told to drop their owner, so none refers to this object after it
  // goes.
  for (auto* p : m_parameters) p->detachOwner();
}

void Configurable::configure(Properties const* properties) {
  if (!properties) return;
  for (auto* p : m_parameters) p->configure(*properties);
}

void Configurable::configuration(Properties* properties) const {
  if (!properties) return;
  for (auto* p : m_parameters) p->configuration(*properties);
}

void Configurable::configureDefaults() {
  for (auto* p : m_parameters) p->resetToDefault();
}

void Configurable::registerParameter(ParameterBase* parameter) {
  // A null pointer or one already listed is ignored, so each parameter appears once.
  if (parameter && std::find(m_parameters.begin(), m_parameters.end(), parameter) == m_parameters.end())
    m_parameters.push_back(parameter);
}

void Configurable::unregisterParameter(ParameterBase* parameter) {
  m_parameters.erase(std::remove(m_parameters.begin(), m_parameters.end(), parameter), m_parameters.end());
}

ParameterBase* Configurable::parameter(char const* name) const {
  for (auto* p : m_parameters)
    if (p->name() == name) return p;
  return nullptr;
}

}  // namespace Valdoran
