#pragma once

#include "GlobalSettings.h"
#include "Properties.h"

#include <string>

namespace Valdoran {

/// Moves settings from the legacy Qt settings file into the settings store,
/// once per settings name. The legacy file is Qt's INI file "Valdoran.conf"
/// in the settings directory (where Qt keeps the settings of organisation
/// and application "Valdoran"); each legacy group maps onto one settings name.
class SettingsMigration {
 public:
  /// The migration version recorded for the settings name; 0 when none.
  static int version(std::string const& settingsName);
  static void setVersion(std::string const& settingsName, int version);
  static std::string legacyFilePath();

  /// Copies the values of the legacy group whose keys `properties` holds into
  /// `properties`, stores the result under `settingsName` and records
  /// version 1. True when the legacy group existed and was taken over.
  static bool migrateQt(std::string const& legacyGroup, std::string const& settingsName, Properties properties);

  /// Migrates the legacy group into the settings of T, unless done before.
  template <typename T>
  static bool migrateQt(std::string const& legacyGroup) {
    std::string name = GlobalSettings::settingsName<T>();
    if (version(name) >= 1) return false;
    Properties properties(name);
    {
      T current;
      current.configuration(&properties);
    }
    return migrateQt(legacyGroup, name, properties);
  }
};

}  // namespace Valdoran
