#pragma once

#include "host/gui/SettingsDialog.h"

namespace Valdoran {

/// A new settings page for the Python settings, owned by the caller (the
/// settings dialog): the property editor with the environment chooser and a
/// hint that a changed environment needs a restart.
SettingsDialog::CustomSettingsWidget* createPythonSettingsWidget();

}  // namespace Valdoran
