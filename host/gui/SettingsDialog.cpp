/*
 * Defines the static settings registry.
 */
#include "SettingsDialog.h"

namespace Valdoran {

Properties SettingsDialog::m_customSettingsSchema("CustomSettings");
std::map<std::string, SettingsDialog::WidgetGenerator> SettingsDialog::m_customSettingsWidgetGenerators;

void SettingsDialog::addCustomSettings(Properties const& settings) {
  // Removing by name first makes a second registration replace the schema instead of adding a
  // duplicate.
  m_customSettingsSchema.removeSubProperties(settings.name());
  m_customSettingsSchema.addSubProperties(settings);
}

}  // namespace Valdoran
