/*
 * Copies the values of a group in the legacy Qt INI file into a settings properties tree and
 * stores it. It records a migration version for each settings name in one shared properties
 * document. migrateQt always records version 1, whether the group was missing, the file could not
 * be read or the store failed, so each name is attempted once.
 */
#include "SettingsMigration.h"

#include "File.h"
#include "Log.h"

#include <sys/stat.h>

#include <QSettings>
#include <QStringList>

namespace Valdoran {
namespace {

// Every settings name's version is a param of this one stored document.
constexpr char const* kVersionsName = "SettingsMigration";

// A string list is turned into the quoted list text, so PropertyValue<std::vector<std::string>>
// can read it back. Other values keep QVariant's string form.
std::string legacyText(QVariant const& value) {
  // Lists keep the properties' text form of a list of texts.
  if (value.type() == QVariant::StringList) {
    std::vector<std::string> list;
    for (auto const& item : value.toStringList()) list.push_back(item.toStdString());
    return PropertyValue<std::vector<std::string>>::toText(list);
  }
  return value.toString().toStdString();
}

}  // namespace

int SettingsMigration::version(std::string const& settingsName) {
  auto versions = GlobalSettings::loadProperties(kVersionsName);
  // A missing document or param counts as version 0.
  return versions ? versions->paramOr(settingsName, 0) : 0;
}

void SettingsMigration::setVersion(std::string const& settingsName, int version) {
  auto versions = GlobalSettings::loadProperties(kVersionsName);
  if (!versions) versions = std::make_unique<Properties>(kVersionsName);
  versions->setParam(settingsName, version);
  GlobalSettings::storeProperties(kVersionsName, *versions);
}

std::string SettingsMigration::legacyFilePath() { return GlobalSettings::directory() + "/Valdoran.conf"; }

bool SettingsMigration::migrateQt(std::string const& legacyGroup, std::string const& settingsName,
                                  Properties properties) {
  bool migrated = false;
  // Qt would open whatever is there and wait on a FIFO or read a device
  // without end: only a regular file of bounded size is handed to it.
  std::string const path = legacyFilePath();
  // When lstat fails, for example because there is no file, the probe is skipped. QSettings then
  // finds no groups, and the migration returns false.
  struct stat info {};
  std::string error;
  if (lstat(path.c_str(), &info) == 0 &&
      !Filesystem::File(path).readText(Filesystem::File::MaxReadSize, &error)) {
    VALDORAN_LOG(Log::Warning, "GlobalSettings",
                 "The legacy settings file " << path << " is not read (" << error << "); nothing is migrated");
    setVersion(settingsName, 1);
    return false;
  }
  QSettings legacy(QString::fromStdString(path), QSettings::IniFormat);
  if (legacy.childGroups().contains(QString::fromStdString(legacyGroup))) {
    legacy.beginGroup(QString::fromStdString(legacyGroup));
    // Only keys that `properties` already declares are copied. Keys missing from the legacy group
    // keep the defaults taken from `configuration`.
    for (auto const& key : properties.paramNames()) {
      QString legacyKey = QString::fromStdString(key);
      if (legacy.contains(legacyKey)) properties.setParam(key, legacyText(legacy.value(legacyKey)));
    }
    legacy.endGroup();
    // The result is true only when the group existed and storing succeeded.
    migrated = GlobalSettings::storeProperties(settingsName, properties);
  }
  setVersion(settingsName, 1);
  return migrated;
}

}  // namespace Valdoran
