/*
 * Checks how PythonSettings loads from and stores to its file through GlobalSettings. Each test
 * points VALDORAN_SETTINGS_DIR at a fresh temporary folder, so settings objects read from it when
 * built and write to it when destroyed. Scoped blocks end an object's life to force that write
 * before the next object reads. The tests cover defaults, the editor description that
 * configuration() produces, the text form of the environment list, damaged files kept aside, and
 * stored values that fail to parse.
 */
#include "StartupProbe.h"

#include "host/core/File.h"
#include "host/core/GlobalSettings.h"
#include "host/core/Log.h"
#include "python/PythonSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Valdoran {
namespace {

class PythonSettingsStore : public ::testing::Test {
 protected:
  // The variable is set before any settings object exists in the test body. Members are destroyed
  // in reverse order, so the guard goes before the folder it points at is removed.
  void SetUp() override { m_environment.set("VALDORAN_SETTINGS_DIR", m_folder.path()); }
  std::string storedFile() const { return GlobalSettings::filePath("Valdoran::PythonSettings"); }

  Valdoran::Test::TemporaryFolder m_folder;
  Valdoran::Test::EnvironmentGuard m_environment;
};

TEST_F(PythonSettingsStore, FreshStoreGivesDefaultsAndEveryDestructionWrites) {
  EXPECT_EQ(GlobalSettings::settingsName<PythonSettings>(), "Valdoran::PythonSettings");
  {
    PythonSettings settings;
    EXPECT_EQ(settings.consoleType.value(), PythonSettings::ConsoleType::None);
    EXPECT_EQ(settings.startupScript.value(), "");
    EXPECT_FALSE(settings.dontModifySysPath.value());
    EXPECT_EQ(settings.activeEnvironment.value(), "");
    EXPECT_EQ(settings.environments.value(), "");
    EXPECT_TRUE(settings.environmentsList().empty());
    EXPECT_FALSE(settings.lastInitializationCrashed.value());
    // No file exists while the object lives; it is written on destruction, even with nothing
    // changed.
    EXPECT_FALSE(std::filesystem::exists(storedFile()));
  }
  EXPECT_TRUE(std::filesystem::exists(storedFile()));

  {
    PythonSettings settings;
    settings.consoleType = PythonSettings::ConsoleType::IPython;
    // The path contains a space to show it survives storing and reloading unchanged.
    settings.startupScript = "/home/user/start up.py";
  }
  PythonSettings reloaded;
  EXPECT_EQ(reloaded.consoleType.value(), PythonSettings::ConsoleType::IPython);
  EXPECT_EQ(reloaded.startupScript.value(), "/home/user/start up.py");
}

TEST_F(PythonSettingsStore, ConfigurationCarriesTheEditorsAttributes) {
  PythonSettings settings;
  Properties p;
  settings.configuration(&p);
  EXPECT_EQ(p.attributes().at("label"), "Python");
  EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"consoleType", "consoleStartupCommands", "startupScript",
                                                      "dontModifySysPath", "activeEnvironment", "environments",
                                                      "lastInitializationCrashed"}));
  EXPECT_EQ(p.paramType("consoleType"), 8);
  // The values and keys attributes pair each console name with its number: None 0, Standard 1,
  // IPython 2. That is why setting 1 below yields Standard.
  EXPECT_EQ(p.paramAttribute("consoleType", "values"), "None, Standard, IPython");
  EXPECT_EQ(p.paramAttribute("consoleType", "keys"), "0,1,2");
  EXPECT_EQ(p.paramType("startupScript"), 10);
  EXPECT_EQ(p.paramAttribute("startupScript", "filter"), "Python Script (*.py);;All Files (*)");
  EXPECT_EQ(p.paramAttribute("environments", "hidden"), "true");
  EXPECT_EQ(p.paramAttribute("lastInitializationCrashed", "hidden"), "true");
  EXPECT_EQ(p.paramType("activeEnvironment"), 0);
  EXPECT_EQ(p.paramDefaultText("dontModifySysPath"), "0");

  PythonSettings other;
  p.setParam("consoleType", 1);
  other.configure(&p);
  EXPECT_EQ(other.consoleType.value(), PythonSettings::ConsoleType::Standard);
  settings.configuration(nullptr);  // nothing to write into
}

TEST_F(PythonSettingsStore, EnvironmentListRoundTripsThroughItsTextForm) {
  PythonSettings settings;
  int changes = 0;
  settings.environments.signalValueChanged.connect([&](std::string const&) { ++changes; });
  std::vector<std::string> list = {"/opt/py 3/bin/python3", "/usr/lib/libpython3.11.so.1", "C:\\\"quoted\\\""};
  // The signal fires only when the text form changes: the first set emits, repeating the same list
  // emits nothing, and emptying the list emits again. The list mixes spaces, dots and escaped
  // quotes to show each survives the round trip.
  settings.setEnvironmentsList(list);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(settings.environmentsList(), list);
  settings.setEnvironmentsList(list);
  EXPECT_EQ(changes, 1);
  settings.setEnvironmentsList({});
  EXPECT_EQ(changes, 2);
  // An empty list is stored as empty text.
  EXPECT_EQ(settings.environments.value(), "");
}

TEST_F(PythonSettingsStore, DamagedSettingsAreKeptForTheUserAndTheDefaultsUsed) {
  std::string deeplyNested;
  // There are two damaged forms: 100000 nested elements, and a document cut off inside a value.
  // Each must give defaults and a warning rather than a crash.
  for (int i = 0; i < 100000; ++i) deeplyNested += "<properties name=\"x\">";
  for (int i = 0; i < 100000; ++i) deeplyNested += "</properties>";
  std::string const truncated =
      "<properties name=\"Valdoran::PythonSettings\"><param name=\"startupScript\">/home/user/start.py</param>"
      "<param name=\"activeEnvironment\">/usr/bin/pyth";
  for (std::string const& damaged : {deeplyNested, truncated}) {
    // Removing the previous round's copy makes the check below read only this round's copy.
    std::filesystem::remove(storedFile() + ".damaged");
    std::ofstream(storedFile(), std::ios::trunc) << damaged;
    Log::Capture log(Log::Warning);
    {
      PythonSettings settings;
      EXPECT_EQ(settings.startupScript.value(), "");
      EXPECT_EQ(settings.activeEnvironment.value(), "");
    }
    EXPECT_TRUE(log.contains(Log::Warning, "they were kept as " + storedFile() + ".damaged", "GlobalSettings"));
    // The user's file is intact beside the fresh one the settings stored.
    EXPECT_EQ(Filesystem::File(storedFile() + ".damaged").readText(), damaged);
    // A second load reads the file the first one rewrote and again gets the defaults, with nothing
    // damaged.
    PythonSettings fresh;
    EXPECT_EQ(fresh.startupScript.value(), "");
  }
}

TEST_F(PythonSettingsStore, AnUnknownConsoleOrACrashFlagThatIsNoBooleanGivesTheDefaultWithAWarning) {
  {
    PythonSettings settings;
    settings.startupScript = "/home/user/start.py";
  }
  // The file written above is edited through GlobalSettings itself, so only the two changed values
  // are wrong and the rest still parses.
  auto stored = GlobalSettings::loadProperties("Valdoran::PythonSettings");
  ASSERT_TRUE(stored);
  stored->setParam("consoleType", std::string("99999"));
  stored->setParam("lastInitializationCrashed", std::string("banana"));
  ASSERT_TRUE(GlobalSettings::storeProperties("Valdoran::PythonSettings", *stored));
  Log::Capture log(Log::Warning);
  {
    PythonSettings settings;
    EXPECT_EQ(settings.consoleType.value(), PythonSettings::ConsoleType::None);
    EXPECT_FALSE(settings.lastInitializationCrashed.value());
    // Each bad value falls back to its own default, while the valid startupScript is still read.
    EXPECT_EQ(settings.startupScript.value(), "/home/user/start.py");
  }
  EXPECT_TRUE(log.contains(Log::Warning, "The setting consoleType of the settings Valdoran::PythonSettings",
                           "GlobalSettings"));
  EXPECT_TRUE(log.contains(Log::Warning, "\"banana\" is no value of it", "GlobalSettings"));
  auto const rewritten = GlobalSettings::loadProperties("Valdoran::PythonSettings");
  // Destruction rewrote the file with the defaults, 0 for both values.
  EXPECT_EQ(rewritten->paramText("consoleType"), "0");
  EXPECT_EQ(rewritten->paramText("lastInitializationCrashed"), "0");
}

}  // namespace
}  // namespace Valdoran
