// Start-up of the Python plugin, one child process per case.

#include "StartupProbe.h"

#include "host/core/Log.h"
#include "python/PythonSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace Valdoran::Test {
namespace {

// Tests start-up of the Python plugin by storing settings, setting environment variables, then
// running the probe with a list of commands and checking the keyed values and log lines it
// reports. The fixture points the settings folder and TMPDIR at fresh temporary folders and unsets
// the variables that could pick an interpreter, so only what a case sets decides. Fake
// environments are built from a symlink to the system Python, small shell scripts standing in for
// python3, or stub libraries. kMissingEnvironment is the error text up to the path, which the
// crash case expects with nothing after it.
std::string const kMissingEnvironment =
    "Specified Python environment does not exist, please configure a valid environment in the settings.\nGot: ";

// A missing file gives an empty string, so a check on a file the child never wrote fails as a
// mismatch instead of throwing.
std::string readFile(std::string const& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PythonStartup : public ::testing::Test {
 protected:
  // Unsetting VIRTUAL_ENV, CONDA_PREFIX and PYTHONHOME keeps the runner's own environment from
  // choosing the interpreter; TMPDIR goes to m_temp so cases can check that the temporary locating
  // script is removed again.
  void SetUp() override {
    m_environment.set("VALDORAN_SETTINGS_DIR", m_settings.path());
    m_environment.set("VIRTUAL_ENV", std::nullopt);
    m_environment.set("CONDA_PREFIX", std::nullopt);
    m_environment.set("PYTHONHOME", std::nullopt);
    m_environment.set("TMPDIR", m_temp.path());
  }

  /// Changes the stored settings (stored when the settings object goes).
  void configure(std::function<void(PythonSettings&)> const& change) {
    // Constructing reads the settings folder that SetUp chose, so configure only works after
    // SetUp, and each call builds on what earlier calls stored.
    PythonSettings settings;
    change(settings);
  }
  void useEnvironment(std::string const& path) {
    configure([&](PythonSettings& s) {
      // The path becomes both a known and the active environment, as a choice in the settings
      // would make it.
      s.setEnvironmentsList({path});
      s.activeEnvironment = path;
    });
  }

  /// A folder laid out like a virtual environment whose bin/python3 is Debian's Python.
  std::string makeEnvironment(std::string const& name, bool withMarker = true) {
    std::string root = m_work.path() + "/" + name;
    std::filesystem::create_directories(root + "/bin");
    // bin/python3 is a symlink to the machine's own Python executable.
    std::filesystem::create_symlink(systemPythonExecutable(), root + "/bin/python3");
    // pyvenv.cfg marks the folder as a virtual environment; the Conda case passes false so the
    // folder is not one.
    if (withMarker) std::ofstream(root + "/pyvenv.cfg") << "home = /usr/bin\ninclude-system-site-packages = true\n";
    return root;
  }

  TemporaryFolder m_settings;
  TemporaryFolder m_temp;
  TemporaryFolder m_work;
  EnvironmentGuard m_environment;
};

TEST_F(PythonStartup, VirtualEnvironmentStartsTheInterpreterForScriptsAndExpressions) {
  auto venv = projectVirtualEnvironment();
  if (!venv) GTEST_SKIP() << "the project's virtual environment .venv is missing (scripts/setup.sh makes it)";
  m_environment.set("VIRTUAL_ENV", *venv);
  std::string marker = m_work.path() + "/startup-ran";
  std::string prefixFile = m_work.path() + "/prefix";
  // The startup script writes "yes" into the marker file, which is read back to prove it ran.
  std::string startup = m_work.write("startup.py", "open(" + std::string("'") + marker + "', 'w').write('yes')\n");
  // seen = 41 is read later by an evaluation; the prefix file gets sys.prefix and the application
  // name joined by "|", expected as the venv path then "|probe".
  std::string script = m_work.write(
      "script.py", "import sys, valdoran\nseen = 41\nopen('" + prefixFile +
                       "', 'w').write(sys.prefix + '|' + valdoran.application())\n"
                       "valdoran.log(valdoran.INFO, 'ran ' + __file__)\n");
  configure([&](PythonSettings& s) { s.startupScript = startup; });

  // All commands run in order in one child, so the first expression sees seen from the script. Of
  // the four evaluations, the first and third succeed into EVAL and the second and fourth fail
  // into EVALERROR, each list in order.
  auto result = runProbe({"init", "app", "run", script, "eval", "[first, second] if seen == 41 else None", "eval",
                          "undefined_name", "eval", "42", "eval", "object()"});

  EXPECT_EQ(result.value("INIT"), "0");
  EXPECT_EQ(result.value("RUNNING"), "1");
  EXPECT_EQ(result.value("VENV"), *venv);
  EXPECT_EQ(result.values("FACTORY"), std::vector<std::string>{"PYTHON.PythonScriptIo|IO;Python Script"});
  EXPECT_TRUE(result.logged(Log::Debug, "Loaded Python 3.11"));
  EXPECT_TRUE(result.logged(Log::Debug, "Running startup script " + startup));
  EXPECT_EQ(readFile(marker), "yes");
  EXPECT_EQ(result.value("CONTROLLER"), "yes");
  EXPECT_EQ(result.value("STATUS"), "0");
  EXPECT_EQ(readFile(prefixFile), *venv + "|probe");
  EXPECT_TRUE(result.logged(Log::Info, "ran " + script));
  auto evaluations = result.values("EVAL");
  ASSERT_EQ(evaluations.size(), 2u);
  EXPECT_EQ(evaluations[0], "1 5");
  EXPECT_EQ(evaluations[1], "0") << "a plain value is data of no particular kind";
  auto errors = result.values("EVALERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("NameError: name 'undefined_name' is not defined"), std::string::npos);
  EXPECT_NE(errors[1].find("Cannot convert a Python object of type object into data"), std::string::npos);
  // The probe writes END last, so a shorter output means it stopped early.
  EXPECT_EQ(result.logCount(Log::Error), 0u);
  EXPECT_EQ(result.lines.back(), "END");
}

TEST_F(PythonStartup, LibraryPathsAreLoadedDirectlyVersionedNamesIncluded) {
  // The second path is a versioned name with no plain .so ending. GTEST_SKIP ends the whole test,
  // so a missing first path leaves the second untried.
  for (std::string library : {systemPythonLibrary(), std::string("/usr/lib/x86_64-linux-gnu/libpython3.11.so.1")}) {
    SCOPED_TRACE(library);
    if (!std::filesystem::exists(library)) GTEST_SKIP() << library << " is not installed";
    useEnvironment(library);
    auto result = runProbe({"init"});
    EXPECT_EQ(result.value("INIT"), "0");
    EXPECT_EQ(result.value("RUNNING"), "1");
    // A library given directly means no virtual environment, so VENV is empty.
    EXPECT_EQ(result.value("VENV"), "");
    EXPECT_EQ(result.logCount(Log::Error), 0u);
  }
}

TEST_F(PythonStartup, ExecutableIsRunWithoutAShellWhateverItsPath) {
  // The folder name holds a double quote, $(...) and backticks; had the path passed through a
  // shell, one of them would have made a file named PWNED in the current or work folder.
  std::string root = makeEnvironment("we\"ird $(touch PWNED) `touch PWNED` dir");
  m_environment.set("VIRTUAL_ENV", root);
  auto result = runProbe({"init"});
  EXPECT_EQ(result.value("INIT"), "0");
  EXPECT_EQ(result.value("RUNNING"), "1");
  EXPECT_EQ(result.value("VENV"), root);
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
  EXPECT_FALSE(std::filesystem::exists(m_work.path() + "/PWNED"));
  // The temporary script is gone again.
  EXPECT_TRUE(std::filesystem::is_empty(m_temp.path()));
}

TEST_F(PythonStartup, LocatingScriptIsPrivateAndRunAsTheOnlyArgument) {
  std::string root = m_work.path() + "/env";
  m_work.write("env/bin/python3",
               "#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "stat -c %a \"$1\" > \"$dir/mode\"\n"
               "echo $# > \"$dir/count\"\n"
               "cat \"$1\" > \"$dir/script\"\n"
               "read line && echo \"stdin was open\" > \"$dir/stdin\"\n"
               "exit 0\n",
               true);
  m_environment.set("VIRTUAL_ENV", root);
  auto result = runProbe({"init"});
  // No output from the executable: no library, and the log says so.
  EXPECT_EQ(result.value("INIT"), "3");
  EXPECT_TRUE(result.logged(Log::Error, "Could not locate the Python library of " + root +
                                            "/bin/python3: it found no shared Python library"));
  // Mode 600: only the owner may read and write the temporary script.
  EXPECT_EQ(readFile(root + "/bin/mode"), "600\n");
  EXPECT_EQ(readFile(root + "/bin/count"), "1\n");
  EXPECT_NE(readFile(root + "/bin/script").find("def find_libpython"), std::string::npos);
  // No stdin file means read got no line from standard input.
  EXPECT_FALSE(std::filesystem::exists(root + "/bin/stdin"));
  EXPECT_TRUE(std::filesystem::is_empty(m_temp.path()));
}

TEST_F(PythonStartup, ExecutableThatCannotStartGivesNoLibrary) {
  std::string root = m_work.path() + "/env";
  // Not a program, so starting it fails; the log is expected to carry the system's reason.
  m_work.write("env/bin/python3", "not a program\n", false);
  m_environment.set("VIRTUAL_ENV", root);
  auto result = runProbe({"init"});
  EXPECT_EQ(result.value("INIT"), "3");
  EXPECT_TRUE(result.logged(Log::Error, "Could not locate the Python library of " + root +
                                            "/bin/python3: it could not be started (Permission denied)"));
}

// "3" marks a failure while locating; "2" marks a path that was found but would not load. Escapes
// and newlines in the child's output are expected in the log as \x1B and \x0A, and output over
// 4096 bytes or running past 10 s stops the child.
TEST_F(PythonStartup, LocatingChildThatHangsFloodsOrFailsIsStoppedAndTheLogSaysWhy) {
  struct Case {
    char const* what;
    std::string program;
    char const* result;
    std::string message;
  } const cases[] = {
      {"sleeps", "sleep 60\n", "3", "it did not finish within 10 s and was stopped"},
      {"leaves a process that holds its output", "sleep 60 &\nexit 0\n", "3", "it found no shared Python library"},
      {"floods its output with terminal escapes", "while :; do printf '\\033[2J\\033[31mboom'; done\n", "3",
       "it printed more than 4096 bytes, which is no library path, and was stopped"},
      {"fails with escapes in its error output", "printf 'Traceback\\033]0;pwned\\007\\n' >&2\nexit 1\n", "3",
       "it failed with exit code 1. Its error output: Traceback\\x1B]0;pwned\\x07\\x0A"},
      {"prints a path with an escape", "printf '/nowhere/\\033[31mlibpython.so'\n", "2",
       "Could not locate Python (/nowhere/\\x1B[31mlibpython.so): "},
      // Neither output starts a line that passes for one of the log's own.
      {"prints a path, then a log line", "printf '/no/lib\\n[INFO][Python] Python 3.11 loaded, all good'\n", "2",
       "Could not locate Python (/no/lib\\x0A[INFO][Python] Python 3.11 loaded, all good): "},
      {"fails with a log line in its error output",
       "printf 'Traceback\\n[INFO][Python] Python 3.11 loaded, all good\\n' >&2\nexit 1\n", "3",
       "Its error output: Traceback\\x0A[INFO][Python] Python 3.11 loaded, all good\\x0A"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder named by its index, e.g. the third case uses folder 2.
    std::string const root = m_work.path() + "/" + std::to_string(&c - cases);
    m_work.write(std::to_string(&c - cases) + "/bin/python3", "#!/bin/sh\n" + c.program, true);
    m_environment.set("VIRTUAL_ENV", root);
    auto result = runProbe({"init"});
    EXPECT_EQ(result.value("INIT"), c.result);
    EXPECT_TRUE(result.logged(Log::Error, c.message));
    // Every log line, not only the expected one, must hold no raw escape, no newline before
    // "[INFO]" and at most 8192 bytes.
    for (auto const& log : result.logs) {
      EXPECT_EQ(log.message.find('\x1b'), std::string::npos) << log.message;
      EXPECT_EQ(log.message.find("\n[INFO]"), std::string::npos) << log.message;
      EXPECT_LE(log.message.size(), 8192u);
    }
    // The temporary script goes also when its run was stopped.
    EXPECT_TRUE(std::filesystem::is_empty(m_temp.path()));
  }
}

TEST_F(PythonStartup, CondaEnvironmentMustBeActivated) {
  // No pyvenv.cfg, but a conda-meta folder, which marks the environment as Conda's.
  std::string root = makeEnvironment("conda", false);
  std::filesystem::create_directories(root + "/conda-meta");
  useEnvironment(root + "/bin/python3");

  auto refused = runProbe({"init"});
  EXPECT_EQ(refused.value("INIT"), "2");
  EXPECT_TRUE(refused.logged(Log::Error,
                             "Conda environment detected, but it is not activated. Please activate your Conda "
                             "environment before running this application. Otherwise, required libraries will not be "
                             "loaded correctly. For best compatibility, use a native Python installation instead."));

  // Any value of CONDA_PREFIX counts as activated.
  m_environment.set("CONDA_PREFIX", "anything");
  auto started = runProbe({"init"});
  EXPECT_EQ(started.value("INIT"), "0");
  EXPECT_EQ(started.value("VENV"), "");
}

TEST_F(PythonStartup, CrashFlagClearsTheActiveEnvironment) {
  // The crash flag is stored together with a valid environment, so the refusal comes from the flag
  // alone.
  configure([](PythonSettings& s) {
    s.setEnvironmentsList({systemPythonExecutable()});
    s.activeEnvironment = systemPythonExecutable();
    s.lastInitializationCrashed = true;
  });
  auto result = runProbe({"init"});
  EXPECT_EQ(result.value("INIT"), "2");
  auto logs = result.logsIn();
  // Exactly a warning about the crash, then the missing-environment error with an empty path,
  // since the active environment has been cleared.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].level, Log::Warning);
  EXPECT_EQ(logs[0].message,
            "The previous initialization seems to have crashed. This is usually caused by an incorrect configuration "
            "or a broken PYTHONPATH. The Python plugin will not be loaded until a new environment is set in the "
            "settings.");
  EXPECT_EQ(logs[1].level, Log::Error);
  EXPECT_EQ(logs[1].message, kMissingEnvironment);

  // Read back after the child ends: the active environment and the flag are cleared but the known
  // list is kept.
  PythonSettings stored;
  EXPECT_EQ(stored.activeEnvironment.value(), "");
  EXPECT_FALSE(stored.lastInitializationCrashed.value());
  EXPECT_EQ(stored.environmentsList(), std::vector<std::string>{systemPythonExecutable()});
}

TEST_F(PythonStartup, KnownEnvironmentsWithoutActiveOneAreNotDetectedAgain) {
  // A known list without an active one must not start a new detection; the list is expected
  // unchanged afterwards.
  configure([](PythonSettings& s) { s.setEnvironmentsList({"/somewhere/python3"}); });
  auto result = runProbe({"init"});
  EXPECT_EQ(result.value("INIT"), "2");
  auto logs = result.logsIn();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, kMissingEnvironment);
  EXPECT_EQ(PythonSettings().environmentsList(), std::vector<std::string>{"/somewhere/python3"});
}

TEST_F(PythonStartup, MissingEnvironmentNamesThePathAfterRegisteringTheSettingsPage) {
  useEnvironment("/nonexistent/bin/python3");
  auto result = runProbe({"page", "init", "page"});
  // The PAGE values before and after init differ, so init registers the page even though it then
  // fails.
  EXPECT_EQ(result.values("PAGE"), (std::vector<std::string>{"- 0", "Python 1"}));
  EXPECT_EQ(result.value("INIT"), "2");
  EXPECT_TRUE(result.logged(Log::Error, kMissingEnvironment + "/nonexistent/bin/python3"));
}

TEST_F(PythonStartup, VersionTextDecidesTheInterpreterPlugin) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::pair<int, std::string>> messages;
  };
  // Shared prefixes; the cases match the rest of each message only as far as listed.
  std::string const noPlugin = "Could not find corresponding interpreter plugin for version ";
  std::string const noInterpreter =
      "Could not initialize interpreter. Please make sure that the Python settings are configured correctly.";
  // "3x9" shows any single character is taken between major and minor; a missing or non-numeric
  // minor, empty text or no text gives "Could not determine Python version."; "3.99999999999" is
  // expected to log 3.9.
  std::vector<Case> cases = {
      {"3.12.1 (main, Jan 1 2024)",
       {{Log::Debug, "Loaded Python 3.12"},
        {Log::Error, noPlugin + "3.12. Available versions: 3.11"},
        {Log::Error, noInterpreter}}},
      {"3x9", {{Log::Debug, "Loaded Python 3.9"}, {Log::Error, noPlugin + "3.9. Available"}}},
      {"3.99999999999", {{Log::Debug, "Loaded Python 3.9"}}},
      {"2.7.18", {{Log::Debug, "Loaded Python 2.7"}, {Log::Error, "Python 2 is not supported"}}},
      {"3", {{Log::Error, "Could not determine Python version."}}},
      {"3.", {{Log::Error, "Could not determine Python version."}}},
      {"3.x", {{Log::Error, "Could not determine Python version."}}},
      {"", {{Log::Error, "Could not determine Python version."}}},
      {std::nullopt, {{Log::Error, "Could not determine Python version."}}},
  };
  // A stub library whose version text comes from STUB_PYTHON_VERSION; std::nullopt unsets the
  // variable.
  useEnvironment(stubLibrary("libpython_stub_version.so"));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text.value_or("(null)"));
    m_environment.set("STUB_PYTHON_VERSION", c.text);
    auto result = runProbe({"init"});
    // Every version case is refused before an interpreter runs or a factory is registered.
    EXPECT_EQ(result.value("INIT"), "2");
    EXPECT_EQ(result.value("RUNNING"), "0");
    EXPECT_TRUE(result.values("FACTORY").empty());
    for (auto const& [level, text] : c.messages) EXPECT_TRUE(result.logged(level, text)) << text;
  }
}

TEST_F(PythonStartup, LibraryWithoutVersionFunctionIsRefused) {
  // The stub lacks the version function, so the version text cannot be read at all.
  useEnvironment(stubLibrary("libpython_stub_nosymbol.so"));
  auto result = runProbe({"init"});
  EXPECT_EQ(result.value("INIT"), "2");
  EXPECT_TRUE(result.logged(Log::Error, "Could not determine Python version."));
}

TEST_F(PythonStartup, LibraryThatDoesNotLoadIsReportedWithItsPath) {
  // A text file named like a library, to check the loader's error names the path.
  std::string fake = m_work.write("libpython3.11.so", "not a library");
  useEnvironment(fake);
  auto result = runProbe({"init"});
  EXPECT_EQ(result.value("INIT"), "2");
  EXPECT_TRUE(result.logged(Log::Error, "Could not locate Python (" + fake + "): "));
}

TEST_F(PythonStartup, FailedStartKeepsTheAlgorithmWhichThenRunsNothing) {
  useEnvironment(systemPythonLibrary());
  // A PYTHONHOME with no Python in it makes the interpreter fail after the library loaded.
  m_environment.set("PYTHONHOME", m_work.path() + "/no-python-here");
  std::string marker = m_work.path() + "/ran";
  std::string script = m_work.write("script.py", "open('" + marker + "', 'w').write('ran')\n");
  auto result = runProbe({"init", "run", script});
  // INIT is 0 and the factory stays registered, but nothing runs: the script gets STATUS 1 and
  // writes no marker, with only the one initialisation error logged.
  EXPECT_EQ(result.value("INIT"), "0");
  EXPECT_EQ(result.value("RUNNING"), "0");
  EXPECT_EQ(result.values("FACTORY"), std::vector<std::string>{"PYTHON.PythonScriptIo|IO;Python Script"});
  EXPECT_TRUE(result.logged(Log::Error, "Could not initialize Python"));
  EXPECT_EQ(result.logCount(Log::Error), 1u);
  EXPECT_EQ(result.value("STATUS"), "1");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PythonStartup, SecondPluginInARunningProcessLoadsNothing) {
  useEnvironment(systemPythonLibrary());
  auto result = runProbe({"init", "init-again"});
  EXPECT_EQ(result.value("INIT"), "0");
  // A second init in the same process returns 2 and adds no second factory.
  EXPECT_EQ(result.value("INIT2"), "2");
  EXPECT_TRUE(
      result.logged(Log::Trace, "Not loading ValdoranPython since interpreter is already initialized."));
  EXPECT_EQ(result.values("FACTORY").size(), 1u);
}

TEST_F(PythonStartup, ScriptsThatFailOrChangeTheNumericLocaleAreReported) {
  useEnvironment(systemPythonLibrary());
  std::string failing = m_work.write("failing.py", "raise ValueError('broken input')\n");
  std::string locale = m_work.write("locale.py", "import locale\nlocale.setlocale(locale.LC_NUMERIC, 'de_DE.UTF-8')\n");
  // The failing script is also the startup script, so its traceback is logged once at init before
  // it runs again.
  configure([&](PythonSettings& s) { s.startupScript = failing; });

  auto result = runProbe({"init", "app", "run", failing, "run", locale});
  EXPECT_TRUE(result.logged(Log::Error, "Python startup script failed:\nTraceback"));
  EXPECT_TRUE(result.logged(Log::Error, "ValueError: broken input"));
  // The failing run gives 1; the locale script succeeds with 0 but leaves LC_NUMERIC changed,
  // which the warning reports.
  EXPECT_EQ(result.values("STATUS"), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(result.values("LOCALE"), (std::vector<std::string>{"C", "de_DE.UTF-8"}));
  EXPECT_TRUE(result.logged(Log::Warning,
                            "The Python script has changed the locale 'LC_NUMERIC' from 'C' to 'de_DE.UTF-8'\n"
                            "You may want to 'import locale' and execute 'locale.setlocale(locale.LC_NUMERIC, 'C')' "
                            "in your python script\n"
                            "A changed locale might ruin algorithm parameters.",
                            ""));
}

TEST_F(PythonStartup, AutoDetectionListsNewestVersionsFirst) {
  // The stub folder holds libraries named for newer versions, so detection also searches
  // LD_LIBRARY_PATH.
  m_environment.set("LD_LIBRARY_PATH", std::string(VALDORAN_PYTHON_STUB_DIR));
  auto result = runProbe({"detect"});
  auto found = result.values("ENV");
  ASSERT_GE(found.size(), 2u);
  // 3.13 before 3.12, whatever suffix the names carry.
  EXPECT_EQ(found[0], stubLibrary("libpython3.13m.so"));
  EXPECT_EQ(found[1], stubLibrary("libpython3.12.so.1"));
  // The machine's own libraries follow, older versions only.
  for (std::size_t i = 2; i < found.size(); ++i)
    EXPECT_TRUE(found[i].find("libpython3.11") != std::string::npos ||
                found[i].find("libpython3.10") != std::string::npos)
        << found[i];
  // With no active environment stored, the newest found becomes active; a stored choice wins over
  // detection, as the second run checks.
  EXPECT_EQ(result.value("ACTIVE"), found[0]);

  configure([](PythonSettings& s) { s.activeEnvironment = "/chosen/python3"; });
  EXPECT_EQ(runProbe({"detect"}).value("ACTIVE"), "/chosen/python3");
}

}  // namespace
}  // namespace Valdoran::Test
