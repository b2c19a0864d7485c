// The host program's command line as a newcomer tries it: help after a
// command, an option it does not know, a file whose name begins with "-".

#include "host/core/Platform.h"
#include "tests/support/RunningProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace Valdoran::Test {
namespace {

using namespace std::chrono_literals;

/// The program's command line, run from `folder` as the current folder.
std::vector<std::string> inFolder(std::string const& folder, std::vector<std::string> const& arguments) {
  std::vector<std::string> line{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder, programPath()};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

std::set<std::string> namesIn(std::string const& folder) {
  std::set<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

/// A folder to run the program from, holding a script named "-x.py" and
/// one named "script.py"; each leaves a file named "script-ran" when run.
class ValdoranCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
    // `gui` would refuse at once for want of a display, before its window.
    ::unsetenv("DISPLAY");
    for (char const* script : {"-x.py", "script.py"})
      std::ofstream(std::filesystem::path(m_folder.path()) / script) << "open('script-ran', 'w').write('yes')\n";
  }

  /// Runs a command line that ends at once, from the folder.
  Platform::ProcessResult run(std::vector<std::string> const& arguments) const {
    return Platform::runProcess("/bin/sh", inFolder(m_folder.path(), arguments), {2min, {}, 1 << 20});
  }

  TemporaryFolder m_folder{"valdoran-command-line"};
};

std::string describe(std::vector<std::string> const& arguments) {
  std::string line = "valdoran";
  for (auto const& argument : arguments) line += " " + argument;
  return line;
}

TEST_F(ValdoranCommandLine, HelpAfterACommandShowsItsUsageOnStandardOutputAndDoesNothingElse) {
  // Once `demo --help` imaged and wrote "--help" and eight frames, and `gui
  // --help` was refused.
  struct Case {
    std::vector<std::string> arguments;
    std::string usage;  // what standard output begins with
    std::string mentions;  // an option the usage explains
  } const cases[] = {
      {{"--help"}, "usage: valdoran COMMAND [ARGUMENTS]\n", "gui [--simus] [--frames N] [--list-widgets]"},
      {{"demo", "--help"}, "usage: valdoran demo [--simus] [--] [OUTPUT.png]\n", "\n  --simus "},
      {{"demo", "-h"}, "usage: valdoran demo ", "\n  --   "},
      {{"demo", "--simus", "out.png", "--help"}, "usage: valdoran demo ", "\n  -h, --help "},
      {{"gui", "--help"}, "usage: valdoran gui [--simus] [--frames N] [--list-widgets]\n", "\n  --frames N "},
      {{"gui", "--frames", "3", "-h"}, "usage: valdoran gui ", "\n  --list-widgets "},
      {{"plugins", "--help"}, "usage: valdoran plugins\n", "\n  -h, --help "},
      {{"run-script", "-h"}, "usage: valdoran run-script [--] FILE.py\n", "\n  --   "},
      {{"run-script", "script.py", "--help"}, "usage: valdoran run-script ", "\n  -h, --help "},
  };
  auto const before = namesIn(m_folder.path());
  for (auto const& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    auto const result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_EQ(result.output.rfind(c.usage, 0), 0u) << result.output;
    EXPECT_NE(result.output.find(c.mentions), std::string::npos) << result.output;
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(namesIn(m_folder.path()), before) << "something was written";
  }
}

TEST_F(ValdoranCommandLine, AnOptionTheCommandDoesNotKnowIsRefusedWithExitCode2BeforeAnythingRuns) {
  // Once `demo -x` imaged and wrote "-x" and eight frames, and `run-script
  // -x.py` ran the script.
  struct Case {
    std::vector<std::string> arguments;
    std::string said;  // on standard error, followed by the command's usage
  } const cases[] = {
      {{"demo", "-x"},
       "valdoran: demo does not take the option \"-x\"; OUTPUT.png goes after \"--\" when its name begins with "
       "\"-\"\nusage: valdoran demo "},
      {{"demo", "--simus", "out.png", "--fast"}, "valdoran: demo does not take the option \"--fast\";"},
      {{"demo", "--simus=yes"}, "valdoran: --simus takes no value, not \"yes\"\nusage: valdoran demo "},
      {{"gui", "-x"}, "valdoran: gui does not take the option \"-x\"\nusage: valdoran gui "},
      {{"gui", "--frames=0"}, "valdoran: --frames needs a number of frames from 1 to 999999, not \"0\"\n"},
      {{"plugins", "--all"}, "valdoran: plugins does not take the option \"--all\"\nusage: valdoran plugins\n"},
      {{"run-script", "-x.py"},
       "valdoran: run-script does not take the option \"-x.py\"; FILE.py goes after \"--\" when its name begins with "
       "\"-\"\nusage: valdoran run-script "},
      {{"run-script", "script.py", "-i"}, "valdoran: run-script does not take the option \"-i\";"},
  };
  auto const before = namesIn(m_folder.path());
  for (auto const& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    auto const result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find(c.said), std::string::npos) << result.errorOutput;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(namesIn(m_folder.path()), before) << "something was written";
  }
}

TEST_F(ValdoranCommandLine, AfterADoubleDashANameThatBeginsWithADashIsTheOperand) {
  auto const script = run({"run-script", "--", "-x.py"});
  EXPECT_EQ(script.exitCode, 0) << script.errorOutput;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(m_folder.path()) / "script-ran")) << "the script ran";

  // Neither an option nor a request for help after "--": the output's name.
  std::set<std::string> expected = namesIn(m_folder.path());
  RunningProcess demo("/bin/sh", inFolder(m_folder.path(), {"demo", "--", "--help.png"}));
  ASSERT_TRUE(demo.started());
  // The demo prints a line per frame; a run that stopped is given up on.
  auto const status = demo.wait(RunningProcess::Progress{3min, 30min});
  ASSERT_TRUE(status) << "still running: " << demo.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << demo.errorOutput();
  EXPECT_EQ(demo.output().find("usage:"), std::string::npos) << demo.output();
  expected.insert("--help.png");
  for (int frame = 1; frame <= 8; ++frame) expected.insert("--help-00" + std::to_string(frame) + ".png");
  EXPECT_EQ(namesIn(m_folder.path()), expected);
}

}  // namespace
}  // namespace Valdoran::Test
