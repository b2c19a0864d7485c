// The host program's live image-formation demonstration, run as a user would.

#include "GridPhantom.h"

#include "host/core/Platform.h"
#include "tests/support/EnvironmentGuard.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/RunningProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestPaths.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Valdoran::Test {
namespace {

/// The last frame at `png` shows the grid phantom: the scan-converted frame
/// at 40 / 768 mm per pixel.
void expectGridPhantom(std::filesystem::path const& png) {
  QImage const image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << "no PNG image at " << png;
  expectGridPhantomImage(image, 768.0 / 40.0);
}

TEST(ValdoranDemo, WritesLiveBModeFramesOfTheGridPhantomWithTheirRate) {
  namespace fs = std::filesystem;
  fs::path const folder = fs::temp_directory_path() / ("valdoran-demo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path const png = folder / "demo.png";
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
  // Regular files of an earlier run are replaced; the other names are new.
  for (fs::path const& earlier : {png, folder / "demo-002.png"}) std::ofstream(earlier) << "an earlier run";

  std::string const output = Platform::readProcessOutput(programPath(), {"demo", png.string()});
  EXPECT_NE(output.find("Channel data: 192 channels x"), std::string::npos) << output;
  EXPECT_NE(output.find("7 plane waves from -14.3 to 14.3 degrees, the 5 mm grid"), std::string::npos) << output;
  EXPECT_NE(output.find("f-number 1.5, Hamming apodisation, 7 angles compounded"), std::string::npos) << output;
  EXPECT_NE(output.find("Receive band-pass 2.5 to 7.5 MHz; beamforming: "), std::string::npos) << output;
  for (int i = 1; i <= 8; ++i) {
    std::string const frame = (folder / ("demo-00" + std::to_string(i) + ".png")).string();
    EXPECT_NE(output.find("Frame " + std::to_string(i) + "/8: "), std::string::npos) << output;
    EXPECT_NE(output.find("wrote " + frame), std::string::npos) << output;
    EXPECT_TRUE(fs::is_regular_file(frame)) << frame;
    EXPECT_FALSE(QImage(QString::fromStdString(frame)).isNull()) << frame;
  }
  // The rate, and its share of the stream's rate as a percentage.
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(output, rate,
                                std::regex(R"(([0-9.]+) frames per second at the end of the chain \(([0-9.]+) % of the )"
                                           R"(stream's 30\))")))
      << output;
  EXPECT_NEAR(std::stod(rate[2]), std::stod(rate[1]) / 30.0 * 100.0, 0.07) << output;
  EXPECT_NE(output.find("Wrote " + png.string()), std::string::npos) << output;

  expectGridPhantom(png);
  fs::remove_all(folder);
}

/// Every entry below `folder` with what it is: a link's target, a regular
/// file's content (its size when long), or its kind.
std::map<std::string, std::string> entriesBelow(std::filesystem::path const& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (auto const& entry : fs::recursive_directory_iterator(folder)) {
    std::string& what = entries[fs::relative(entry.path(), folder).string()];
    if (entry.is_symlink()) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      what = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (what.size() > 40) what = std::to_string(what.size()) + " bytes";
    } else {
      what = "kind " + std::to_string(static_cast<int>(entry.symlink_status().type()));
    }
  }
  return entries;
}

/// A descriptor closed when it goes.
struct HeldOpen {
  int fd = -1;
  HeldOpen() = default;
  explicit HeldOpen(int descriptor) : fd(descriptor) {}
  HeldOpen(HeldOpen&& other) noexcept : fd(other.fd) { other.fd = -1; }
  HeldOpen& operator=(HeldOpen&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~HeldOpen() {
    if (fd >= 0) ::close(fd);
  }
};

/// A FIFO at `path` with a reader waiting on it, as a program reading it
/// would be: writing to it would succeed.
HeldOpen fifoWithReader(std::filesystem::path const& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return HeldOpen();
  return HeldOpen(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

/// A Unix socket bound at `path`, listening.
HeldOpen listeningSocket(std::filesystem::path const& path) {
  HeldOpen socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(socket.fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd, 1) != 0)
    return HeldOpen();
  return socket;
}

TEST(ValdoranDemo, OutputNamesHoldingAnythingButARegularFileAreKeptAndRefusedBeforeImaging) {
  namespace fs = std::filesystem;
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
  struct Case {
    char const* what;
    char const* name;  // OUTPUT is demo.png
    std::function<HeldOpen(fs::path const& at)> make;  // what it returns is held open during the run
    char const* kind;
  } const cases[] = {
      // Once written through (checked) and then replaced by the image.
      {"a link to a regular file at OUTPUT", "demo.png",
       [](fs::path const& at) {
         fs::create_symlink("elsewhere/precious.png", at);
         return HeldOpen();
       },
       "a symbolic link"},
      // Once the check created the file it points to, and left it there.
      {"a dangling link at a numbered frame", "demo-003.png",
       [](fs::path const& at) {
         fs::create_symlink("elsewhere/planted.png", at);
         return HeldOpen();
       },
       "a symbolic link"},
      // Once replaced, the reader getting nothing.
      {"a FIFO with a waiting reader at OUTPUT", "demo.png", fifoWithReader, "a FIFO"},
      {"a socket at the last frame", "demo-008.png", listeningSocket, "a socket"},
      {"a folder at OUTPUT", "demo.png",
       [](fs::path const& at) {
         fs::create_directories(at / "inside");
         return HeldOpen();
       },
       "a directory"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder const scratch("valdoran-demo-names");
    fs::path const folder = scratch.path();
    fs::create_directory(folder / "elsewhere");
    std::ofstream(folder / "elsewhere" / "precious.png") << "precious";
    HeldOpen const held = c.make(folder / c.name);
    ASSERT_TRUE(fs::symlink_status(folder / c.name).type() != fs::file_type::not_found) << std::strerror(errno);
    auto const before = entriesBelow(folder);

    auto const result = Platform::runProcess(programPath(), {"demo", (folder / "demo.png").string()},
                                             {std::chrono::minutes(5), {}, 1 << 20});
    EXPECT_EQ(result.exitCode, 1) << result.output << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("valdoran demo: " + (folder / c.name).string() + " is " + c.kind +
                                      ", not a regular file; it is not replaced\n"),
              std::string::npos)
        << result.errorOutput;
    EXPECT_EQ(result.output.find("Frame 1/8"), std::string::npos) << "imaged after all: " << result.output;
    EXPECT_EQ(entriesBelow(folder), before) << "something was written, created or replaced";
  }
}

TEST(ValdoranDemo, AnOutputNameTakenByAFifoDuringImagingIsKeptAndEndsTheRun) {
  namespace fs = std::filesystem;
  TemporaryFolder const scratch("valdoran-demo-late");
  fs::path const folder = scratch.path();
  fs::path const png = folder / "demo.png";
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
  RunningProcess program(programPath(), {"demo", png.string()});
  ASSERT_TRUE(program.started());
  // OUTPUT is written after the last frame: its name is free when the first
  // frame is reported, long after it was checked.
  ASSERT_TRUE(program.waitForOutput("Frame 1/8: ", std::chrono::minutes(5))) << program.errorOutput();
  if (::mkfifo(png.c_str(), 0600) != 0)
    GTEST_SKIP() << "the run wrote " << png << " before the test could take its name: " << std::strerror(errno);
  auto const status = program.wait(RunningProcess::Progress{std::chrono::minutes(3), std::chrono::minutes(30)});
  ASSERT_TRUE(status) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << program.errorOutput();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << program.output() << program.errorOutput();
  EXPECT_NE(program.errorOutput().find("valdoran demo: " + png.string() +
                                       " is a FIFO, not a regular file; it is not replaced"),
            std::string::npos)
      << program.errorOutput();
  EXPECT_EQ(fs::symlink_status(png).type(), fs::file_type::fifo);
  EXPECT_EQ(program.output().find("Wrote " + png.string()), std::string::npos) << program.output();
  std::vector<std::string> left;
  for (auto const& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"demo-001.png", "demo-002.png", "demo-003.png", "demo-004.png",
                                            "demo-005.png", "demo-006.png", "demo-007.png", "demo-008.png",
                                            "demo.png"}))
      << "temporary files left";
}

TEST(ValdoranDemo, SimusEchoesAreSimulatedOnceAndReadFromTheCacheTheNextTime) {
  namespace fs = std::filesystem;
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (!fs::exists(fs::path(venv) / "pyvenv.cfg"))
    GTEST_SKIP() << "the project's virtual environment " << venv << " is missing (scripts/setup.sh makes it)";
  if (Platform::runProcess(venv + "/bin/python3", {"-c", "import pymust"}, {std::chrono::seconds(60), {}, 1 << 16})
          .exitCode != 0)
    GTEST_SKIP() << "pymust is not installed in " << venv << " (scripts/setup.sh installs it)";
  fs::path const folder = fs::temp_directory_path() / ("valdoran-simus-demo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path const png = folder / "demo.png";
  EnvironmentGuard environment;
  environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
  environment.set("VIRTUAL_ENV", venv);
  // The simulation cache of these runs only, below their own temporary directory.
  environment.set("TMPDIR", folder.string());

  struct Run {
    char const* what;
    std::function<void()> before;
    std::string said;  // how the program reports where the echoes came from
  } const runs[] = {
      {"first run", [] {}, "simulated and stored in the simulation cache for the next runs"},
      {"second run", [] {}, "read from the simulation cache"},
      // A file in place of the cache's first folder: the cache is not used.
      {"run without a usable cache",
       [&] {
         fs::remove_all(folder / "Valdoran");
         std::ofstream(folder / "Valdoran") << "not a folder";
       },
       "simulated; the simulation cache was not used (the messages above say why), so the next run simulates "
       "them again"},
  };
  for (auto const& run : runs) {
    SCOPED_TRACE(run.what);
    run.before();
    auto const result =
        Platform::runProcess(programPath(), {"demo", "--simus", png.string()}, {std::chrono::minutes(5), {}, 1 << 20});
    std::string const& output = result.output;
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_EQ(output.rfind("SIMUS: simulating the echoes of 7 plane waves through Python (pymust)", 0), 0u) << output;
    EXPECT_NE(output.find("SIMUS: echoes ready in "), std::string::npos) << output;
    EXPECT_NE(output.find(run.said), std::string::npos) << output;
    EXPECT_NE(output.find("the 5 mm grid of 66 point scatterers (SIMUS echoes), at 30 frames per second"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Frame 8/8: "), std::string::npos) << output;
    EXPECT_NE(output.find("Wrote " + png.string()), std::string::npos) << output;
    expectGridPhantom(png);
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "Valdoran")) << "the cache left the file alone";
  fs::remove_all(folder);
}

/// Python lines that say "pymust: importing" on standard error and then
/// wait, as a slow import does.
constexpr char const* kImportingSlowly = "import sys, time\n"
                                         "sys.stderr.write('pymust: importing\\n')\n"
                                         "sys.stderr.flush()\n"
                                         "time.sleep(300)\n";

/// Writes into `modules` a pymust whose import runs `code`.
void writePymust(std::filesystem::path const& modules, std::string const& code) {
  std::filesystem::create_directories(modules / "pymust");
  std::ofstream(modules / "pymust" / "__init__.py") << code;
}

/// Writes into `modules` a pymust whose import is slow (`kImportingSlowly`).
/// Like the real one's imports (numpy's testing, through unittest), it
/// loads Python's signal module, which once took SIGINT over to raise
/// KeyboardInterrupt.
void writeSlowlyImportedPymust(std::filesystem::path const& modules) {
  writePymust(modules, std::string("import signal\n") + kImportingSlowly);
}

/// Runs valdoran with `arguments` ("demo --simus ...") in the project's
/// environment `venv`, with the modules in `folder`/modules before its own
/// and `folder` as the temporary directory, sends it SIGINT once the pymust
/// there says "pymust: importing", and checks that the command ends as the
/// interruption of SIMUS it is: 130 after saying so, nothing imaged, and
/// the environment not blamed.
void expectSimusImportInterrupted(std::vector<std::string> const& arguments, std::filesystem::path const& folder,
                                  std::string const& venv) {
  EnvironmentGuard environment;
  environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
  environment.set("VIRTUAL_ENV", venv);
  environment.set("TMPDIR", folder.string());
  environment.set("PYTHONPATH", (folder / "modules").string());
  environment.set("QT_QPA_PLATFORM", "offscreen");
  RunningProcess program(programPath(), arguments);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor("pymust: importing", std::chrono::minutes(3))) << program.errorOutput();
  program.signal(SIGINT);
  auto const status = program.wait(std::chrono::minutes(2));
  ASSERT_TRUE(status) << "still running after the interruption";
  std::string const& said = program.errorOutput();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ": " << said;
  EXPECT_EQ(WEXITSTATUS(*status), 130) << said;
  EXPECT_NE(said.find("valdoran " + arguments.front() + ": interrupted while SIMUS ran (Ctrl-C); nothing was imaged"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("interrupted (KeyboardInterrupt) trying to import pymust"), std::string::npos) << said;
  EXPECT_EQ(said.find("must be installed"), std::string::npos) << said;
  EXPECT_EQ(program.output().find("Frame 1"), std::string::npos) << program.output();
}

TEST(ValdoranDemo, CtrlCWhileSimusImportsPymustIsReportedAsTheInterruption) {
  namespace fs = std::filesystem;
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (!fs::exists(fs::path(venv) / "pyvenv.cfg"))
    GTEST_SKIP() << "the project's virtual environment " << venv << " is missing (scripts/setup.sh makes it)";
  TemporaryFolder const temporary("valdoran-simus-interrupted");
  writeSlowlyImportedPymust(fs::path(temporary.path()) / "modules");
  expectSimusImportInterrupted({"demo", "--simus", temporary.path() + "/demo.png"}, temporary.path(), venv);
}

TEST(ValdoranDemo, ACtrlCWhoseKeyboardInterruptPythonCodeTurnedIntoAnotherErrorOrDroppedEndsSimusAsTheInterruption) {
  // Once 5 of 200 Ctrl-Cs while SIMUS imported pymust ended with "the SIMUS
  // simulation did not run (... pymust must be installed ...)" and 1: the
  // import of numpy had turned the KeyboardInterrupt into an ImportError
  // ("PyCapsule_Import could not import module "datetime"").
  namespace fs = std::filesystem;
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (!fs::exists(fs::path(venv) / "pyvenv.cfg"))
    GTEST_SKIP() << "the project's virtual environment " << venv << " is missing (scripts/setup.sh makes it)";
  struct Pymust {
    char const* what;
    std::string code;  // imports imported_slowly (`kImportingSlowly`) one way or another
  } const pymusts[] = {
      // Through CPython's PyCapsule_Import, as C extensions reach another
      // module's C interface (numpy's reaches datetime's so).
      {"turned into an ImportError by PyCapsule_Import",
       "import ctypes\n"
       "capsule_import = ctypes.pythonapi.PyCapsule_Import\n"
       "capsule_import.restype = ctypes.py_object\n"
       "capsule_import.argtypes = [ctypes.c_char_p, ctypes.c_int]\n"
       "capsule_import(b'imported_slowly.capsule', 0)\n"},
      // The import then ends well; the simulation would fail on what this
      // pymust lacks.
      {"caught and dropped",
       "try:\n"
       "    import imported_slowly\n"
       "except KeyboardInterrupt:\n"
       "    pass\n"},
  };
  for (auto const& pymust : pymusts) {
    TemporaryFolder const temporary("valdoran-simus-stopped");
    fs::path const folder = temporary.path();
    writePymust(folder / "modules", pymust.code);
    std::ofstream(folder / "modules" / "imported_slowly.py") << kImportingSlowly;
    // The gui builds the same chain before it opens its window.
    std::vector<std::string> const commands[] = {{"demo", "--simus", (folder / "demo.png").string()},
                                                 {"gui", "--simus"}};
    for (auto const& arguments : commands) {
      SCOPED_TRACE(std::string(pymust.what) + ", " + arguments.front());
      expectSimusImportInterrupted(arguments, folder, venv);
      EXPECT_FALSE(fs::exists(folder / "demo.png"));
    }
  }
}

TEST(ValdoranDemo, CtrlCThatPythonNotedAfterItsLastCodeRanEndsTheDemoAsAnInterruption) {
  // Once a Ctrl-C in the moment after SIMUS's Python code last ran was only
  // noted by Python, its handler was then put back, and the demo went on
  // to image and ended with 0.
  namespace fs = std::filesystem;
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (!fs::exists(fs::path(venv) / "pyvenv.cfg"))
    GTEST_SKIP() << "the project's virtual environment " << venv << " is missing (scripts/setup.sh makes it)";
  TemporaryFolder const temporary("valdoran-simus-noted");
  fs::path const folder = temporary.path();
  // A pymust of one echo per element. It loads Python's signal module (which
  // takes SIGINT over) and makes the simulation's result a list whose
  // finaliser, a C function called from C, raises SIGINT: the signal comes
  // once the result is dropped, after the last Python code ran, exactly
  // the moment in which a Ctrl-C is only noted.
  fs::create_directories(folder / "modules" / "pymust");
  std::ofstream(folder / "modules" / "pymust" / "__init__.py")
      << "import ctypes, functools, signal\n"
         "import numpy as np\n"
         "import valdoran\n"
         "class utils:\n"
         "    class Param:\n"
         "        pass\n"
         "def simus(x, z, weights, delays, param):\n"
         "    rf = np.zeros((1200, param.Nelements))\n"
         "    rf[1000:1016, :] = np.sin(np.arange(16) * np.pi / 4.0)[:, None]\n"
         "    return rf, None\n"
         "class _RaisesSigintWhenDropped(list):\n"
         "    __del__ = staticmethod(functools.partial(getattr(ctypes.CDLL(None), 'raise'), signal.SIGINT))\n"
         "_image_set = valdoran.SharedImageSet\n"
         "valdoran.SharedImageSet = lambda images: _RaisesSigintWhenDropped([_image_set(images)])\n";
  EnvironmentGuard environment;
  environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
  environment.set("VIRTUAL_ENV", venv);
  // The run's own modules and simulation cache; the folder goes with the test.
  environment.set("TMPDIR", folder.string());
  environment.set("PYTHONPATH", (folder / "modules").string());

  RunningProcess program(programPath(), {"demo", "--simus", (folder / "demo.png").string()});
  ASSERT_TRUE(program.started());
  auto const status = program.wait(std::chrono::minutes(3));
  ASSERT_TRUE(status) << "still running: " << program.output() << program.errorOutput();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ": " << program.errorOutput();
  EXPECT_EQ(WEXITSTATUS(*status), 130) << program.output() << program.errorOutput();
  EXPECT_NE(program.errorOutput().find("valdoran demo: interrupted while SIMUS ran (Ctrl-C); nothing was imaged"),
            std::string::npos)
      << program.errorOutput();
  EXPECT_EQ(program.output().find("Frame 1/8"), std::string::npos) << program.output();
  EXPECT_FALSE(fs::exists(folder / "demo.png"));
}

TEST(ValdoranDemo, SimusThatCannotRunFailsTheCommandWithTheStreamsReason) {
  namespace fs = std::filesystem;
  TemporaryFolder const temporary("valdoran-simus-none");
  fs::path const folder = temporary.path();
  fs::create_directories(folder / "settings");
  // A pymust whose import fails as that of one that misses a module.
  writePymust(folder / "modules", "import a_module_pymust_needs\n");
  struct Case {
    char const* what;
    std::string environment;  // VIRTUAL_ENV
    char const* reason;       // the stream's
  };
  std::vector<Case> cases{{"a Python environment that does not exist: the Python plugin does not start",
                           (folder / "no-environment").string(), "Python Interpreter was not found."}};
  // The project's environment only where scripts/setup.sh made it. The
  // import runs while a Ctrl-C would stop it; none came, so the failure is
  // the environment's.
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (fs::exists(fs::path(venv) / "pyvenv.cfg"))
    cases.push_back({"a pymust that cannot be imported", venv, "Python interpreter could not import pymust."});
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EnvironmentGuard environment;
    environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
    environment.set("VALDORAN_SETTINGS_DIR", (folder / "settings").string());
    environment.set("VIRTUAL_ENV", c.environment);
    environment.set("TMPDIR", folder.string());
    environment.set("PYTHONPATH", (folder / "modules").string());
    auto const result = Platform::runProcess(programPath(), {"demo", "--simus", (folder / "demo.png").string()},
                                             {std::chrono::minutes(2), {}, 1 << 20});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errorOutput.find(std::string("SIMUS simulation is not available: ") + c.reason),
              std::string::npos)
        << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("SIMUS simulation failed, falling back to simple echos"), std::string::npos)
        << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("valdoran demo: the SIMUS simulation did not run"), std::string::npos)
        << result.errorOutput;
    EXPECT_EQ(result.output.find("Frame 1/8"), std::string::npos) << "no frame is imaged on simple echoes";
    EXPECT_FALSE(fs::exists(folder / "demo.png"));
  }
}

/// The names in `folder`, sorted.
std::vector<std::string> entryNames(std::filesystem::path const& folder) {
  std::vector<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

/// Sends `signal` to `program` and checks that it ends by that signal, as
/// with its default action, and leaves `folder` empty.
void expectEndedBy(int signal, RunningProcess& program, std::filesystem::path const& folder) {
  program.signal(signal);
  std::optional<int> const status = program.wait(std::chrono::minutes(1));
  ASSERT_TRUE(status) << "still running a minute after the signal";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status << ": " << program.errorOutput();
  EXPECT_EQ(entryNames(folder), std::vector<std::string>{}) << "temporary files left";
}

TEST(ValdoranDemo, ASigintOrSigtermWhileAFrameIsWrittenEndsTheRunByItAndLeavesNoTemporaryFile) {
  // Once 1 of 80 runs stopped by Ctrl-C left "o-001.png.tmp-..." in the
  // output folder. Here the run stops in the flush of the first frame's
  // temporary file, written and about to be renamed into place.
  // In the project's Python environment, where the stream had imported
  // pymust (and with it Python's signal module), a Ctrl-C was once only
  // noted by Python: the run wrote every frame and ended with 0.
  namespace fs = std::filesystem;
  // The project's environment only where scripts/setup.sh made it.
  std::vector<std::optional<std::string>> pythons{std::nullopt};
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (fs::exists(fs::path(venv) / "pyvenv.cfg")) pythons.push_back(venv);
  for (std::optional<std::string> const& python : pythons) {
    for (int const signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::to_string(signal) + (python ? " in " + *python : " without a Python environment"));
      TemporaryFolder const scratch("valdoran-demo-stopped");
      fs::path const folder = scratch.path();
      EnvironmentGuard environment;
      environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
      environment.set("VIRTUAL_ENV", python);
      environment.set("LD_PRELOAD", pauseAtFsyncLibrary());
      environment.set("VALDORAN_PAUSE_AT_FSYNC", "/demo-001.png.tmp-");
      // A sanitizer build's runtime would refuse to come after the preloaded library.
      char const* sanitizer = std::getenv("ASAN_OPTIONS");
      environment.set("ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0");
      RunningProcess program(programPath(), {"demo", (folder / "demo.png").string()});
      ASSERT_TRUE(program.started());
      std::string const paused = "paused at fsync of " + (folder / "demo-001.png.tmp-").string();
      ASSERT_TRUE(program.waitFor(paused, std::chrono::minutes(5))) << program.output() << program.errorOutput();
      std::vector<std::string> const during = entryNames(folder);
      ASSERT_EQ(during.size(), 1u);
      ASSERT_EQ(during.front().rfind("demo-001.png.tmp-", 0), 0u) << during.front();

      expectEndedBy(signal, program, folder);
      EXPECT_EQ(program.errorOutput().find("Traceback"), std::string::npos) << program.errorOutput();
    }
  }
}

TEST(ValdoranDemo, ACtrlCWhileTheStreamImportsPythonModulesEndsThePlainDemoByIt) {
  // Once the stream's preparation of SIMUS (which the plain demo does not
  // use) took the Ctrl-C as a KeyboardInterrupt of its import, and the run
  // went on to write every frame and end with 0.
  namespace fs = std::filesystem;
  std::string const venv = Valdoran::Test::pythonVirtualEnvironment();
  if (!fs::exists(fs::path(venv) / "pyvenv.cfg"))
    GTEST_SKIP() << "the project's virtual environment " << venv << " is missing (scripts/setup.sh makes it)";
  TemporaryFolder const scratch("valdoran-demo-importing");
  fs::path const folder = scratch.path();
  writeSlowlyImportedPymust(folder / "modules");
  fs::create_directories(folder / "out");
  EnvironmentGuard environment;
  environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
  environment.set("VIRTUAL_ENV", venv);
  environment.set("PYTHONPATH", (folder / "modules").string());
  RunningProcess program(programPath(), {"demo", (folder / "out" / "demo.png").string()});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor("pymust: importing", std::chrono::minutes(3))) << program.errorOutput();
  expectEndedBy(SIGINT, program, folder / "out");
  EXPECT_EQ(program.errorOutput().find("Traceback"), std::string::npos) << program.errorOutput();
}

/// The first line written into the FIFO at `path`, once some process wrote
/// it; empty when `program` ended first or none came within `timeout`.
std::string firstLineInFifo(std::string const& path, RunningProcess& program, std::chrono::milliseconds timeout) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  auto const end = std::chrono::steady_clock::now() + timeout;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) > 0) {
      char buffer[512];
      ssize_t const n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    } else if (program.wait(std::chrono::milliseconds(0))) {
      break;
    }
  }
  ::close(fd);
  std::size_t const newline = text.find('\n');
  return newline == std::string::npos ? std::string() : text.substr(0, newline);
}

TEST(ValdoranDemo, ASigintOrSigtermWhileThePythonLibraryIsLocatedEndsTheRunByItAndLeavesNoHelperScript) {
  // Once `demo --simus` interrupted in its first moments left the helper
  // script that locates the Python library (XXXXXX.py) in the temporary
  // folder. Here the environment's python3 tells the test that it runs the
  // script, and then waits.
  namespace fs = std::filesystem;
  for (int const signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TemporaryFolder const scratch("valdoran-demo-locating");
    fs::path const folder = scratch.path();
    fs::create_directories(folder / "tmp");
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "environment" / "bin");
    std::string const running = (folder / "running").string();
    ASSERT_EQ(::mkfifo(running.c_str(), 0600), 0) << std::strerror(errno);
    fs::path const python = folder / "environment" / "bin" / "python3";
    std::ofstream(python) << "#!/bin/sh\necho \"$$ $1\" > '" << running << "'\nexec sleep 600\n";
    fs::permissions(python, fs::perms::owner_all);
    EnvironmentGuard environment;
    environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
    environment.set("VALDORAN_SETTINGS_DIR", (folder / "settings").string());
    environment.set("VIRTUAL_ENV", (folder / "environment").string());
    environment.set("TMPDIR", (folder / "tmp").string());
    RunningProcess program(programPath(), {"demo", "--simus", (folder / "demo.png").string()});
    ASSERT_TRUE(program.started());
    std::istringstream said(firstLineInFifo(running, program, std::chrono::minutes(5)));
    pid_t helper = 0;
    std::string script;
    said >> helper >> script;
    ASSERT_GT(helper, 0) << program.output() << program.errorOutput();
    struct EndHelper {
      pid_t pid;
      ~EndHelper() { ::kill(pid, SIGKILL); }
    } const endHelper{helper};
    EXPECT_EQ(fs::path(script).parent_path(), folder / "tmp");
    ASSERT_TRUE(fs::is_regular_file(script)) << script;

    expectEndedBy(signal, program, folder / "tmp");
  }
}

TEST(ValdoranDemo, AWriteThatFailsPartWayEndsTheRunNamingTheFileAndKeepsTheEarlierFiles) {
  namespace fs = std::filesystem;
  fs::path const folder = fs::temp_directory_path() / ("valdoran-demo-full-" + std::to_string(::getpid()));
  fs::create_directories(folder / "settings");
  EnvironmentGuard environment;
  environment.set("VALDORAN_PLUGIN_DIR", pluginDirectory());
  environment.set("VALDORAN_SETTINGS_DIR", (folder / "settings").string());
  fs::path const png = folder / "demo.png";
  // The files of an earlier run, larger than the limit below as the frames are.
  std::map<fs::path, std::string> earlier;
  for (fs::path const& path : {folder / "demo-001.png", png}) {
    std::string& bytes = earlier[path];
    for (int i = 0; i < 30000; ++i) bytes.push_back(static_cast<char>((i * 7919 + path.string().size()) % 251));
    std::ofstream(path, std::ios::binary) << bytes;
  }

  Platform::ProcessResult result;
  {
    // As a full disk or a quota would: once printed "wrote" for cut files and exited 0.
    FileSizeLimit const limit(20 * 1024);
    result = Platform::runProcess(programPath(), {"demo", png.string()}, {std::chrono::minutes(10), {}, 1 << 20});
  }
  EXPECT_EQ(result.exitCode, 1) << result.output << result.errorOutput;
  std::string const first = (folder / "demo-001.png").string();
  EXPECT_NE(result.errorOutput.find("valdoran demo: cannot write " + first + ": File too large"), std::string::npos)
      << result.errorOutput;
  EXPECT_EQ(result.output.find("wrote "), std::string::npos) << result.output;
  for (auto const& [path, bytes] : earlier) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes)
        << path << " was changed";
  }
  std::vector<std::string> left;
  for (auto const& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"demo-001.png", "demo.png", "settings"})) << "temporary files left";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace Valdoran::Test
