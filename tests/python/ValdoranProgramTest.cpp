// The host program as a user meets it: its command line, its Python commands.

#include "StartupProbe.h"

#include "host/core/GlobalSettings.h"
#include "host/core/Platform.h"
#include "python/PythonSettings.h"
#include "tests/support/RunningProcess.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace Valdoran::Test {
namespace {

using namespace std::chrono_literals;

class ValdoranProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    m_environment.set("VALDORAN_SETTINGS_DIR", m_settings.path());
    m_environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
    m_environment.set("VIRTUAL_ENV", std::nullopt);
    m_environment.set("CONDA_PREFIX", std::nullopt);
  }
  /// The program run to its end (within a minute).
  static Platform::ProcessResult run(std::vector<std::string> const& arguments) {
    return Platform::runProcess(programPath(), arguments, {60s, {}, 1 << 20});
  }
  TemporaryFolder m_settings;
  TemporaryFolder m_work;
  EnvironmentGuard m_environment;
};

/// The wait status `status` shows in a shell as `shown`: the exit code, or
/// 130 for an end by SIGINT, which, as with python3, only an interrupt gives.
void expectEndedAs(int status, int shown, std::string const& errorOutput) {
  EXPECT_EQ(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), shown) << errorOutput;
  EXPECT_EQ(WIFSIGNALED(status) != 0, shown == 130);
}

TEST_F(ValdoranProgram, ListsThePythonAlgorithmAndRunsScripts) {
  std::string plugins = Platform::readProcessOutput(programPath(), {"plugins"});
  EXPECT_NE(plugins.find("Plugin Valdoran.Python (init returned 0)"), std::string::npos) << plugins;
  EXPECT_NE(plugins.find("PYTHON.PythonScriptIo  [IO;Python Script]"), std::string::npos) << plugins;

  std::string marker = m_work.path() + "/marker";
  std::string script = m_work.write(
      "script.py", "import valdoran\nopen('" + marker + "', 'w').write(valdoran.application())\nprint('done')\n");
  EXPECT_EQ(Platform::readProcessOutput(programPath(), {"run-script", script}), "done\n");
  std::ifstream in(marker);
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, "valdoran");
}

TEST_F(ValdoranProgram, ScriptsEndWithTheExitStatusThatPython3Gives) {
  // Once every sys.exit ended with 1 and a traceback.
  struct Case {
    char const* what;
    std::string script;
    int status;      // as a shell shows it
    bool traceback;  // shown on standard error
  } const cases[] = {
      {"a normal end", "print('done')\n", 0, false},
      {"sys.exit()", "import sys\nsys.exit()\n", 0, false},
      {"sys.exit(0)", "import sys\nsys.exit(0)\n", 0, false},
      {"sys.exit(None)", "import sys\nsys.exit(None)\n", 0, false},
      {"sys.exit(3)", "import sys\nsys.exit(3)\n", 3, false},
      {"sys.exit(256), taken modulo 256", "import sys\nsys.exit(256)\n", 0, false},
      {"sys.exit(message)", "import sys\nsys.exit('the input is missing')\n", 1, false},
      {"SystemExit deep in a call", "def leave():\n    raise SystemExit(7)\nleave()\n", 7, false},
      {"an exception", "raise ValueError('broken')\n", 1, true},
      // python3 ends by the signal itself, which a shell reports as 130.
      {"KeyboardInterrupt", "raise KeyboardInterrupt\n", 130, true},
      // Once ended as an interrupt; python3 reports it as an error.
      {"a subclass of KeyboardInterrupt", "class Stop(KeyboardInterrupt):\n    pass\nraise Stop\n", 1, true},
  };
  std::string const python3 = "/usr/bin/python3";
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const script = m_work.write("script.py", c.script);
    auto const result = run({"run-script", script});
    EXPECT_EQ(result.signal != 0 ? 128 + result.signal : result.exitCode, c.status) << result.errorOutput;
    EXPECT_EQ(result.errorOutput.find("Traceback") != std::string::npos, c.traceback) << result.errorOutput;
    if (!std::filesystem::exists(python3)) continue;
    // The same as the python3 command: its exit code or signal, and its
    // standard error when that holds no traceback (a sys.exit message alone).
    auto const python = Platform::runProcess(python3, {script}, {60s, {}, 1 << 20});
    EXPECT_EQ(result.exitCode, python.exitCode) << python.errorOutput;
    EXPECT_EQ(result.signal, python.signal) << python.errorOutput;
    if (!c.traceback) {
      EXPECT_EQ(result.errorOutput, python.errorOutput);
    }
  }
}

TEST_F(ValdoranProgram, HelpGoesToStandardOutputAndWrongCommandLinesAreNamed) {
  std::string const folder = m_work.path();
  std::string const fifo = folder + "/fifo.py";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // what standard output begins with
    std::string error;   // what standard error holds
  } const cases[] = {
      {{"--help"}, 0, "usage: valdoran COMMAND", ""},
      {{"-h"}, 0, "usage: valdoran COMMAND", ""},
      {{}, 2, "", "valdoran: no command given\nusage: valdoran COMMAND"},
      {{"frobnicate"}, 2, "", "valdoran: unknown command \"frobnicate\"\nusage:"},
      // Outside text is shown on one line, its controls escaped.
      {{"frob\nnicate\x1b[2J"}, 2, "", "valdoran: unknown command \"frob\\x0Anicate\\x1B[2J\"\nusage:"},
      {{"plugins", "extra"}, 2, "", "valdoran: plugins takes no arguments"},
      {{"run-script"}, 2, "", "valdoran: run-script takes one Python file, 0 given"},
      {{"run-script", "a.py", "b.py"}, 2, "", "valdoran: run-script takes one Python file, 2 given"},
      // Once these ran nothing and exited 0 without a word (or read forever).
      {{"run-script", folder}, 2, "", "valdoran: cannot run " + folder + ": a directory, not a regular file"},
      {{"run-script", "/dev/zero"}, 2, "", "valdoran: cannot run /dev/zero: a device, not a regular file"},
      {{"run-script", fifo}, 2, "", "valdoran: cannot run " + fifo + ": a FIFO, not a regular file"},
      {{"run-script", folder + "/missing.py"}, 2, "", "No such file or directory"},
      {{"run-script", folder + "/missing\n.py"}, 2, "", "cannot run " + folder + "/missing\\x0A.py: No such file"},
      {{"demo", "a.png", "b.png"}, 2, "", "valdoran: demo takes at most one output file, 2 given"},
      {{"demo", "a.png", "--simus", "b.png"}, 2, "", "valdoran: demo takes at most one output file, 2 given"},
      // Refused before anything is computed: no progress on standard output.
      {{"demo", folder}, 1, "", "valdoran demo: " + folder + " is a directory, not a regular file; it is not replaced"},
      {{"demo", folder + "/missing/out.png"}, 1, "", "cannot write " + folder + "/missing/out.png: No such file"},
      {{"demo", "--simus", folder}, 1, "",
       "valdoran demo: " + folder + " is a directory, not a regular file; it is not replaced"},
  };
  for (auto const& c : cases) {
    std::string const line = c.arguments.empty() ? "(nothing)" : c.arguments.front() + " ...";
    auto const result = run(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << line << "\n" << result.errorOutput;
    EXPECT_EQ(result.output.rfind(c.output, 0), 0u) << line << "\n" << result.output;
    if (c.output.empty()) {
      EXPECT_EQ(result.output, "") << line;
    }
    if (c.error.empty()) {
      EXPECT_EQ(result.errorOutput, "") << line;
    }
    EXPECT_NE(result.errorOutput.find(c.error), std::string::npos) << line << "\n" << result.errorOutput;
  }
  // The check left nothing behind.
  EXPECT_FALSE(std::filesystem::exists(folder + "-001.png"));
}

TEST_F(ValdoranProgram, StartsWhateverIsInTheSettingsStore) {
  // Once a deeply nested settings file crashed the program at every start.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<properties name=\"x\">";
  for (int i = 0; i < 100000; ++i) nested += "</properties>";
  std::ofstream(GlobalSettings::filePath("Valdoran::PythonSettings")) << nested;
  auto const result = run({"plugins"});
  EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
  EXPECT_NE(result.output.find("Plugin Valdoran.Python"), std::string::npos);
  EXPECT_NE(result.errorOutput.find("nested deeper than 256 levels"), std::string::npos) << result.errorOutput;
  EXPECT_TRUE(std::filesystem::exists(GlobalSettings::filePath("Valdoran::PythonSettings") + ".damaged"));
}

TEST_F(ValdoranProgram, CtrlCEndsABusyScriptAndOneThatLeftAThreadRunning) {
  auto venv = projectVirtualEnvironment();
  if (!venv) GTEST_SKIP() << "the project's virtual environment .venv is missing (scripts/setup.sh makes it)";
  m_environment.set("VIRTUAL_ENV", *venv);
  struct Case {
    char const* what;
    std::string script;
    std::string shown;  // what the program says before it waits
  } const cases[] = {
      {"busy", "print('started', flush=True)\nwhile True:\n    pass\n", "started"},
      {"left a thread", "import threading, time\nthreading.Thread(target=time.sleep, args=(1000,), name='worker').start()\n",
       "valdoran: the script left 1 thread running (worker); valdoran ends when it ends, or press Ctrl-C to stop it "
       "now"},
      // Once Python kept SIGINT after a script that loaded its signal module
      // (pymust does), and the Ctrl-C was lost in the wait.
      {"took SIGINT and left a thread",
       "import signal, threading, time\nthreading.Thread(target=time.sleep, args=(1000,), name='worker').start()\n",
       "valdoran: the script left 1 thread running (worker)"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    RunningProcess program(programPath(), {"run-script", m_work.write("script.py", c.script)});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor(c.shown)) << program.errorOutput();
    program.signal(SIGINT);
    std::optional<int> const status = program.wait();
    ASSERT_TRUE(status) << "still running a minute after Ctrl-C";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  }
}

TEST_F(ValdoranProgram, CtrlCRaisesKeyboardInterruptInTheScriptAsInPython3) {
  // Once a Ctrl-C killed the program outright: no `with`, `finally` or
  // `except KeyboardInterrupt` block ran, and a file written in a `with`
  // block lost what was still buffered.
  std::string const lines = m_work.path() + "/lines.txt";
  struct Case {
    char const* what;
    std::string script;  // prints "waiting" once it waits for the Ctrl-C
    int status;          // as a shell shows it
    std::string shown;   // what its handler prints
    bool writesLines;    // 1000 of them, in a `with` block
  } const cases[] = {
      {"not handled", "import time\n"
                      "try:\n"
                      "    with open('" + lines + "', 'w') as lines:\n"
                      "        for i in range(1000):\n"
                      "            lines.write('line %d\\n' % i)\n"
                      "        print('waiting', flush=True)\n"
                      "        while True:\n"
                      "            time.sleep(1)\n"
                      "finally:\n"
                      "    print('finally ran', flush=True)\n",
       130, "finally ran", true},
      {"handled", "import sys, time\n"
                  "try:\n"
                  "    print('waiting', flush=True)\n"
                  "    while True:\n"
                  "        time.sleep(1)\n"
                  "except KeyboardInterrupt:\n"
                  "    print('handled', flush=True)\n"
                  "    sys.exit(3)\n",
       3, "handled", false},
      {"a subclass raised", "import time\n"
                            "class Stop(KeyboardInterrupt):\n"
                            "    pass\n"
                            "try:\n"
                            "    print('waiting', flush=True)\n"
                            "    while True:\n"
                            "        time.sleep(1)\n"
                            "except KeyboardInterrupt:\n"
                            "    raise Stop('stopped')\n",
       1, "Stop: stopped", false},
  };
  std::string const python3 = "/usr/bin/python3";
  for (auto const& c : cases) {
    std::string const script = m_work.write("script.py", c.script);
    // valdoran, and python3 run the same way.
    for (auto const& command : {std::vector<std::string>{programPath(), "run-script", script},
                                std::vector<std::string>{python3, script}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command.front());
      if (!std::filesystem::exists(command.front())) continue;
      std::filesystem::remove(lines);
      RunningProcess program(command.front(), {command.begin() + 1, command.end()});
      ASSERT_TRUE(program.started());
      ASSERT_TRUE(program.waitForOutput("waiting")) << program.errorOutput();
      program.signal(SIGINT);
      std::optional<int> const status = program.wait();
      ASSERT_TRUE(status) << "still running a minute after Ctrl-C";
      expectEndedAs(*status, c.status, program.errorOutput());
      std::string const said = program.output() + program.errorOutput();
      EXPECT_NE(said.find(c.shown), std::string::npos) << said;
      if (!c.writesLines) continue;
      std::ifstream in(lines);
      int count = 0;
      for (std::string line; std::getline(in, line);) ++count;
      EXPECT_EQ(count, 1000) << "lines the with block wrote";
    }
  }
}

TEST_F(ValdoranProgram, AStartupScriptThatEndsItselfEndsRunScriptBeforeTheScript) {
  // Once a Ctrl-C or sys.exit in the startup script was logged as its
  // failure, the script ran all the same and the program ended with 0: a
  // shell loop that the user stopped with Ctrl-C went on.
  std::string const ran = m_work.path() + "/script-ran";
  std::string const script = m_work.write("script.py", "open('" + ran + "', 'w').write('yes')\n");
  struct Case {
    char const* what;
    std::string startup;
    std::string waiting;  // what it prints once it waits for a Ctrl-C; none: it gets none
    int status;           // as a shell shows it
    bool scriptRuns;
    std::string shown;    // on standard error
  } const cases[] = {
      {"Ctrl-C while it runs", "import time\nprint('starting up', flush=True)\ntime.sleep(300)\n", "starting up",
       130, false, "KeyboardInterrupt"},
      {"KeyboardInterrupt", "raise KeyboardInterrupt\n", "", 130, false, "KeyboardInterrupt"},
      {"sys.exit(3)", "import sys\nsys.exit(3)\n", "", 3, false, ""},
      {"sys.exit()", "import sys\nsys.exit()\n", "", 0, false, ""},
      {"sys.exit(message)", "import sys\nsys.exit('no licence')\n", "", 1, false, "no licence\n"},
      // Other errors stay logged, and the script runs.
      {"an error", "raise ValueError('broken')\n", "", 0, true, "Python startup script failed:\nTraceback"},
      {"a normal end", "print('started')\n", "", 0, true, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ran);
    {
      PythonSettings settings;
      settings.startupScript = m_work.write("startup.py", c.startup);
    }
    RunningProcess program(programPath(), {"run-script", script});
    ASSERT_TRUE(program.started());
    if (!c.waiting.empty()) {
      ASSERT_TRUE(program.waitForOutput(c.waiting)) << program.errorOutput();
      program.signal(SIGINT);
    }
    std::optional<int> const status = program.wait();
    ASSERT_TRUE(status) << "still running a minute later";
    expectEndedAs(*status, c.status, program.errorOutput());
    EXPECT_EQ(std::filesystem::exists(ran), c.scriptRuns);
    EXPECT_NE(program.errorOutput().find(c.shown), std::string::npos) << program.errorOutput();
    if (!c.scriptRuns) {
      EXPECT_EQ(program.errorOutput().find("Python startup script failed"), std::string::npos)
          << program.errorOutput();
    }
  }
}

TEST_F(ValdoranProgram, ACtrlCInTheMomentTheScriptStartsEndsTheRunAsAKeyboardInterrupt) {
  // Once a Ctrl-C that came as the script began, after Python had taken
  // SIGINT over and before the script's handler was set, was raised and
  // dropped there: the script ran to its end, and the program ended with 0.
  std::string const ran = m_work.path() + "/script-ran";
  std::string const script = m_work.write("script.py", "open('" + ran + "', 'w').write('yes')\n");
  m_environment.set("LD_PRELOAD", interruptWhenPythonTakesSigintLibrary());
  // A sanitizer build's runtime would refuse to come after the preloaded library.
  char const* sanitizer = std::getenv("ASAN_OPTIONS");
  m_environment.set("ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0");
  RunningProcess program(programPath(), {"run-script", script});
  ASSERT_TRUE(program.started());
  std::optional<int> const status = program.wait();
  ASSERT_TRUE(status) << "still running a minute later";
  expectEndedAs(*status, 130, program.errorOutput());
  EXPECT_FALSE(std::filesystem::exists(ran)) << "the script ran";
  EXPECT_NE(program.errorOutput().find("KeyboardInterrupt"), std::string::npos) << program.errorOutput();
}

TEST_F(ValdoranProgram, ScriptThreadsAreWaitedForAndNamed) {
  auto venv = projectVirtualEnvironment();
  if (!venv) GTEST_SKIP() << "the project's virtual environment .venv is missing (scripts/setup.sh makes it)";
  m_environment.set("VIRTUAL_ENV", *venv);
  std::string const marker = m_work.path() + "/thread-ran";
  std::string const go = m_work.path() + "/go";
  // The thread ends only once the test has read the report, however late
  // a loaded machine brings it: a report that came after the thread ended
  // would name no thread.
  std::string const script = m_work.write(
      "threads.py", "import os, threading, time\n"
                    "def work():\n"
                    "    while not os.path.exists('" + go + "'):\n"
                    "        time.sleep(0.01)\n"
                    "    open('" + marker + "', 'w').write('yes')\n"
                    "threading.Thread(target=work, name='short').start()\n"
                    "threading.Thread(target=time.sleep, args=(1000,), name='background', daemon=True).start()\n");
  RunningProcess program(programPath(), {"run-script", script});
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(program.waitFor("the script left 1 thread running (short)")) << program.errorOutput();
  std::ofstream(go) << "go";
  std::optional<int> const status = program.wait();
  ASSERT_TRUE(status) << "still running a minute after its thread could end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << program.errorOutput();
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the thread was waited for";

  auto const quiet = run({"run-script", m_work.write("quiet.py", "print('done')\n")});
  EXPECT_EQ(quiet.output, "done\n");
  EXPECT_EQ(quiet.errorOutput.find("thread"), std::string::npos) << quiet.errorOutput;
}

}  // namespace
}  // namespace Valdoran::Test
