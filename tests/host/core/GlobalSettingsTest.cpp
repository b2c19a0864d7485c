/*
 * Checks that settings objects are stored and loaded through GlobalSettings, and that a legacy
 * group is migrated with SettingsMigration. ToolSettings is a Configurable whose Parameters
 * register with it through `this`, with one field per value type and a choice-typed mode.
 * SettingsFolder points VALDORAN_SETTINGS_DIR at a scratch folder for each test, so every file
 * path resolves inside it. Afterwards it restores the earlier value and the C numeric locale. The
 * tests cover locale-independent number text, one-time migration tracked by a version, unreadable
 * files moved aside to numbered ".damaged" names with one warning, and stored values a parameter
 * cannot take replaced by the default.
 */
#include "host/core/File.h"
#include "host/core/GlobalSettings.h"
#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/SettingsMigration.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace Valdoran {
namespace {

struct ToolSettings : Configurable {
  enum class Mode : int { Off = 0, Slow = 1, Fast = 2 };

  ToolSettings() {
    mode.setType(Properties::ChoiceType);
    // The choice keys are the integer values of Mode; the warnings in a later test quote this list
    // as "0, 1, 2".
    mode.setAttribute("keys", "0, 1, 2");
  }

  Parameter<double> gain{"gain", 1.5, this};
  Parameter<int> count{"count", 3, this};
  Parameter<std::string> path{"path", "", this};
  Parameter<std::string> list{"list", "", this};
  // The default Slow is the integer 1, which the warnings below quote as "its default 1".
  Parameter<Mode> mode{"mode", Mode::Slow, this};
  Parameter<bool> crashed{"crashed", false, this};
};

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char const* old = std::getenv("VALDORAN_SETTINGS_DIR");
    m_old = old ? old : "";
    // The final argument 1 overwrites any value already set.
    setenv("VALDORAN_SETTINGS_DIR", m_root.c_str(), 1);
  }
  void TearDown() override {
    // The earlier value is put back, and an empty one is treated as unset.
    if (m_old.empty()) unsetenv("VALDORAN_SETTINGS_DIR");
    else setenv("VALDORAN_SETTINGS_DIR", m_old.c_str(), 1);
    // Resets the numeric locale that the locale test changes, so later tests print and parse
    // numbers with a dot.
    std::setlocale(LC_NUMERIC, "C");
  }
  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-settings"};
  std::string const m_root = m_scratch.path();
  std::string m_old;
};

TEST(GlobalSettings, NamesAreDemangledTypeNames) {
  // The name is the full demangled type name, anonymous namespace included, so it changes if the
  // type moves.
  EXPECT_EQ(GlobalSettings::settingsName<ToolSettings>(), "Valdoran::(anonymous namespace)::ToolSettings");
  EXPECT_EQ(GlobalSettings::settingsName<int>(), "int");
}

TEST_F(SettingsFolder, StoredValuesComeBackWhateverTheNumericLocale) {
  // Under this locale, printf-style formatting writes 0.25 as "0,25"; the store must still write
  // the dot form.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the German locale is not installed";
  {
    ToolSettings s;
    s.gain = 0.25;
    s.count = -7;
    s.path = "/a b/c";
    ASSERT_TRUE(GlobalSettings::store("Tool", s));
  }
  std::ifstream file(GlobalSettings::filePath("Tool"));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The value must appear as element text between > and <.
  EXPECT_NE(text.find(">0.25<"), std::string::npos) << text;
  EXPECT_EQ(text.find("0,25"), std::string::npos);

  // Loading under the C locale reads the dot form back exactly.
  std::setlocale(LC_NUMERIC, "C");
  ToolSettings loaded;
  GlobalSettings::load("Tool", loaded);
  EXPECT_EQ(loaded.gain.value(), 0.25);
  EXPECT_EQ(loaded.count.value(), -7);
  EXPECT_EQ(loaded.path.value(), "/a b/c");

  ToolSettings untouched;
  // A name with no stored file leaves every default in place, for example gain at 1.5.
  GlobalSettings::load("Missing", untouched);
  EXPECT_EQ(untouched.gain.value(), 1.5);
}

TEST_F(SettingsFolder, LegacyGroupIsMigratedOnce) {
  // The [Tool] group holds known keys, a comma-separated list and a key the schema lacks; [Other]
  // has a gain that must not leak into Tool.
  std::ofstream(SettingsMigration::legacyFilePath()) << "[Tool]\ngain=0.5\npath=/legacy/python\n"
                                                     << "list=/a, /b c\nunknown=1\n[Other]\ngain=9\n";
  // Version 0 means the group has not been migrated; a successful migrateQt records 1.
  EXPECT_EQ(SettingsMigration::version("Tool"), 0);
  Properties schema("Tool");
  // configuration fills schema with the parameter names and types that migrateQt uses to pick
  // which legacy keys to take.
  ToolSettings().configuration(&schema);
  EXPECT_TRUE(SettingsMigration::migrateQt("Tool", "Tool", schema));
  EXPECT_EQ(SettingsMigration::version("Tool"), 1);

  ToolSettings migrated;
  GlobalSettings::load("Tool", migrated);
  EXPECT_EQ(migrated.gain.value(), 0.5);
  // count was not in the legacy group, so it keeps its default 3.
  EXPECT_EQ(migrated.count.value(), 3);
  EXPECT_EQ(migrated.path.value(), "/legacy/python");
  Properties text;
  // The list arrives as text; reading it through Properties as a vector splits it into "/a" and
  // "/b c", so a space inside an item survives.
  text.setParam("e", migrated.list.value());
  std::vector<std::string> list;
  ASSERT_TRUE(text.param("e", list));
  EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b c"}));
  // unknown is dropped because the schema has no parameter of that name.
  EXPECT_FALSE(GlobalSettings::loadProperties("Tool")->hasParam("unknown"));

  // The typed form migrates into the settings named after the type, once.
  EXPECT_TRUE(SettingsMigration::migrateQt<ToolSettings>("Tool"));
  // The second typed call returns false because a version is already recorded for the type's
  // settings name.
  EXPECT_FALSE(SettingsMigration::migrateQt<ToolSettings>("Tool"));
  ToolSettings typed;
  GlobalSettings::load(GlobalSettings::settingsName<ToolSettings>(), typed);
  EXPECT_EQ(typed.path.value(), "/legacy/python");
  // With no legacy group "Absent", migration returns false but still records version 1 for
  // "Fresh", so it is not tried again.
  EXPECT_FALSE(SettingsMigration::migrateQt("Absent", "Fresh", schema));
  EXPECT_EQ(SettingsMigration::version("Fresh"), 1);
}

TEST_F(SettingsFolder, UnreadableStoredSettingsAreKeptAsideAndTheDefaultsUsed) {
  std::string const path = GlobalSettings::filePath("Tool");
  auto writeText = [&](std::string const& text) { std::ofstream(path) << text; };
  std::string deeplyNested;
  // The 100000 unclosed tags fail as malformed XML; the closed copy below is well-formed and must
  // fail on nesting depth instead.
  for (int i = 0; i < 100000; ++i) deeplyNested += "<properties>";
  struct Case {
    char const* what;
    std::function<void()> damage;
    char const* reason;
  } const cases[] = {
      {"truncated", [&] { writeText("<properties name=\"Tool\"><param name=\"gain\">0.5</par"); },
       "not well-formed XML"},
      {"deeply nested", [&] { writeText(deeplyNested); }, "not well-formed XML"},
      {"deeply nested and closed", [&] {
         std::string closed = deeplyNested;
         for (int i = 0; i < 100000; ++i) closed += "</properties>";
         writeText(closed);
       },
       "nested deeper than"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "a FIFO"},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "a device"},
      {"directory", [&] { std::filesystem::create_directory(path); }, "a directory"},
      {"too large", [&] {
         writeText("<properties>");
         // Extends the file, sparsely, to one byte more than File::MaxReadSize.
         std::filesystem::resize_file(path, Filesystem::File::MaxReadSize + 1);
       },
       "larger than"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so a .damaged entry from an earlier case cannot push
    // the name to ".damaged.2".
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
    {
      ToolSettings stored;
      stored.gain = 7.0;
      ASSERT_TRUE(GlobalSettings::store("Tool", stored));
    }
    // A good file is stored and then removed, so each damage can put its own kind of entry at the
    // path.
    ASSERT_TRUE(std::filesystem::remove(path));
    c.damage();
    // symlink_status does not follow links, so the /dev/zero case records a symlink rather than a
    // device.
    auto const kind = std::filesystem::symlink_status(path).type();

    Log::Capture log(Log::Warning);
    ToolSettings settings;
    GlobalSettings::load("Tool", settings);
    EXPECT_EQ(settings.gain.value(), 1.5);
    // Exactly one warning is logged per damaged load.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.contains(Log::Warning, c.reason, "GlobalSettings")) << log.entries()[0].message;
    EXPECT_TRUE(log.contains(Log::Warning, "kept as " + path + ".damaged and the defaults are used"))
        << log.entries()[0].message;
    // What was there is kept as it was, and a store no longer touches it.
    EXPECT_EQ(std::filesystem::symlink_status(path + ".damaged").type(), kind);
    // Nothing remains at the original path, not even a dangling link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    settings.gain = 2.5;
    // Storing creates a fresh file at the path, while the moved-aside entry keeps its kind.
    ASSERT_TRUE(GlobalSettings::store("Tool", settings));
    ToolSettings reloaded;
    GlobalSettings::load("Tool", reloaded);
    EXPECT_EQ(reloaded.gain.value(), 2.5);
    EXPECT_EQ(std::filesystem::symlink_status(path + ".damaged").type(), kind);
  }
}

/// A value read as something else than what was stored (an unknown choice
/// as itself, "banana" as false) would be stored back as that without a word.
TEST_F(SettingsFolder, AStoredValueItsParameterCannotTakeGivesTheDefaultWithAWarning) {
  // Each case names a key, the text written for it, a fragment of the expected warning, and a
  // check that the key holds its default.
  struct Case {
    char const* key;
    char const* stored;
    std::string problem;
    std::function<bool(ToolSettings const&)> isDefault;
  } const cases[] = {
      {"mode", "99999", "\"99999\" is none of its choices 0, 1, 2); its default 1 is used",
       [](auto& s) { return s.mode.value() == ToolSettings::Mode::Slow; }},
      {"mode", "-1", "\"-1\" is none of its choices", [](auto& s) { return s.mode.value() == ToolSettings::Mode::Slow; }},
      {"mode", "fast", "\"fast\" is no value of it", [](auto& s) { return s.mode.value() == ToolSettings::Mode::Slow; }},
      {"crashed", "banana", "\"banana\" is no value of it); its default 0 is used",
       [](auto& s) { return !s.crashed.value(); }},
      {"count", "3.5", "\"3.5\" is no value of it", [](auto& s) { return s.count.value() == 3; }},
      {"gain", "1,5", "\"1,5\" is no value of it", [](auto& s) { return s.gain.value() == 1.5; }},
  };
  std::string const path = GlobalSettings::filePath("Tool");
  for (auto const& c : cases) {
    SCOPED_TRACE(c.key + std::string(" = ") + c.stored);
    {
      // Every chosen value differs from its default, so a field at its default can only have come
      // from the fallback.
      ToolSettings chosen;
      chosen.gain = 7.0;
      chosen.count = 9;
      chosen.mode = ToolSettings::Mode::Fast;
      chosen.crashed = true;
      ASSERT_TRUE(GlobalSettings::store("Tool", chosen));
    }
    auto stored = GlobalSettings::loadProperties("Tool");
    ASSERT_TRUE(stored);
    // Only one key is overwritten with text its parameter cannot take; the others keep their
    // chosen values.
    stored->setParam(c.key, std::string(c.stored));
    ASSERT_TRUE(GlobalSettings::storeProperties("Tool", *stored));

    Log::Capture log(Log::Warning);
    ToolSettings loaded;
    GlobalSettings::load("Tool", loaded);
    EXPECT_TRUE(c.isDefault(loaded));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.contains(Log::Warning,
                             "The setting " + std::string(c.key) + " of the settings Tool in " + path +
                                 " could not be read (" + c.problem,
                             "GlobalSettings"))
        << log.entries()[0].message;
    // The values it can take are read as they were stored.
    int const intact = (loaded.gain.value() == 7.0) + (loaded.count.value() == 9) +
                       (loaded.mode.value() == ToolSettings::Mode::Fast) + loaded.crashed.value();
    // intact adds one for each field still at its chosen value; only the damaged key falls back,
    // so three of the four stay intact.
    EXPECT_EQ(intact, 3);
    // And the default is what goes back to the store.
    ASSERT_TRUE(GlobalSettings::store("Tool", loaded));
    // Clears the log so that the count below covers only the reload.
    log.clear();
    ToolSettings again;
    GlobalSettings::load("Tool", again);
    EXPECT_TRUE(c.isDefault(again));
    // Once the default has been stored back, loading logs no warning.
    EXPECT_EQ(log.count(), 0u);
  }
}

TEST_F(SettingsFolder, LegacySettingsAreOnlyReadFromARegularFile) {
  std::filesystem::create_directories(m_root);
  Properties schema("Tool");
  ToolSettings().configuration(&schema);
  std::string const legacy = SettingsMigration::legacyFilePath();
  for (auto const& [what, make] : std::vector<std::pair<char const*, std::function<void()>>>{
           {"a FIFO", [&] { ASSERT_EQ(mkfifo(legacy.c_str(), 0600), 0); }},
           {"a device", [&] { std::filesystem::create_symlink("/dev/zero", legacy); }}}) {
    SCOPED_TRACE(what);
    std::filesystem::remove(legacy);
    // Removing the SettingsMigration store stops the version recorded in the first case from
    // carrying into the second.
    std::filesystem::remove(GlobalSettings::filePath("SettingsMigration"));
    make();
    Log::Capture log(Log::Warning);
    EXPECT_FALSE(SettingsMigration::migrateQt("Tool", "Tool", schema));
    EXPECT_TRUE(log.contains(Log::Warning, std::string("is not read (") + what, "GlobalSettings"));
    // Even a refused legacy entry records version 1, so migration is not tried again.
    EXPECT_EQ(SettingsMigration::version("Tool"), 1);
  }
}

TEST_F(SettingsFolder, EarlierDamagedSettingsAreNeverReplaced) {
  std::string const path = GlobalSettings::filePath("Tool");
  std::filesystem::create_directories(m_root);
  // Each load of unreadable text moves it aside: the first to ".damaged", then ".damaged.2" and
  // ".damaged.3", so no earlier copy is overwritten.
  for (std::string text : {"first", "second", "third"}) {
    std::ofstream(path) << text;
    Log::Capture log(Log::Warning);
    ToolSettings settings;
    GlobalSettings::load("Tool", settings);
    EXPECT_EQ(log.count(), 1u);
  }
  EXPECT_EQ(Filesystem::File(path + ".damaged").readText(), "first");
  EXPECT_EQ(Filesystem::File(path + ".damaged.2").readText(), "second");
  EXPECT_EQ(Filesystem::File(path + ".damaged.3").readText(), "third");

  // Reading without loading (as other parts of the program peek into the
  // store) leaves damaged settings where they are.
  std::ofstream(path) << "fourth";
  // loadProperties returns null for unreadable text but leaves the file where it is.
  EXPECT_EQ(GlobalSettings::loadProperties("Tool"), nullptr);
  EXPECT_EQ(Filesystem::File(path).readText(), "fourth");
}

}  // namespace
}  // namespace Valdoran
