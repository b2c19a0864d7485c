// `valdoran gui` as a user meets it: a real window on an X server of the
// test's own (Xvfb), looked at through screenshots the server makes.

#include "GridPhantom.h"

#include "host/core/Platform.h"
#include "tests/support/RunningProcess.h"
#include "tests/support/TestPaths.h"
#include "tests/support/VirtualDisplay.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Valdoran::Test {
namespace {

using namespace std::chrono_literals;

/// Frames come at about one a second on a CPU, and a loaded machine may be
/// many times slower: the waits go on while the program prints (the chain's
/// progress, then a line per frame shown). A view that stopped prints
/// nothing more and is given up on after the quiet time.
constexpr RunningProcess::Progress kWhileFramesCome{3min, 30min};

/// One line of the window's listing (`--list-widgets`): a named widget or a
/// controller, where it is on the screen and whether it is shown.
struct Listed {
  std::string what;  // the object name, or the controller's title
  std::string where;  // for controllers: the display that shows it
  QRect place;
  bool shown = false;
};

/// "x,y wxh" from the listing.
QRect parsePlace(std::string const& position, std::string const& size) {
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(position.c_str(), "%d,%d", &x, &y) != 2 || std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2) return {};
  return {x, y, w, h};
}

/// The listing's widgets by object name (several may share one), its
/// controllers by title, and the place of the frame in the view.
struct Listing {
  std::multimap<std::string, Listed> widgets;
  std::multimap<std::string, Listed> controllers;
  QRect image;

  static Listing parse(std::string const& output) {
    Listing listing;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "widget") {
        std::string name, type, position, size, state;
        words >> name >> type >> position >> size >> state;
        listing.widgets.emplace(name, Listed{name, type, parsePlace(position, size), state == "shown"});
      } else if (kind == "controller") {
        // controller "TITLE" in DISPLAY x,y wxh shown
        std::size_t const open = line.find('"'), close = line.rfind('"');
        std::istringstream rest(line.substr(close + 1));
        std::string in, display, position, size, state;
        rest >> in >> display >> position >> size >> state;
        std::string const title = line.substr(open + 1, close - open - 1);
        listing.controllers.emplace(title, Listed{title, display, parsePlace(position, size), state == "shown"});
      } else if (kind == "image") {
        std::string position, size;
        words >> position >> size;
        listing.image = parsePlace(position, size);
      }
    }
    return listing;
  }
};

/// Whether the screenshot shows something drawn in `place` (text, frames):
/// light and dark pixels both, not one flat colour.
bool showsSomething(QImage const& screen, QRect const& place) {
  QRect const inside = place.intersected(screen.rect());
  if (inside.width() < 4 || inside.height() < 4) return false;
  int darkest = 255, lightest = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      int const v = qGray(screen.pixel(x, y));
      darkest = std::min(darkest, v);
      lightest = std::max(lightest, v);
    }
  return lightest - darkest > 100;
}

class ValdoranGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VirtualDisplay::serverPath().empty())
      GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs Debian's xvfb)";
    startDisplay();
    if (HasFatalFailure()) return;
    // What the program needs, whatever the test runner set for the tests.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
    m_folder = std::filesystem::temp_directory_path() / ("valdoran-gui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
  }

  /// A fresh X server, which DISPLAY names for the program.
  void startDisplay() {
    m_display = std::make_unique<VirtualDisplay>(1280, 1024);
    ASSERT_TRUE(m_display->started()) << m_display->error();
    ::setenv("DISPLAY", m_display->name().c_str(), 1);
  }

  std::unique_ptr<VirtualDisplay> m_display;
  std::filesystem::path m_folder;
};

TEST_F(ValdoranGui, ShowsTheControllersAndTheGridPhantomLiveAndClosesCleanlyOnTerminate) {
  RunningProcess program(programPath(), {"gui", "--list-widgets"});
  ASSERT_TRUE(program.started());
  // The listing follows the first frame; a third frame shows the view keeps up.
  ASSERT_TRUE(program.waitFor("Frame 3 shown: ", kWhileFramesCome)) << program.output() << program.errorOutput();
  QImage const screen = m_display->screenshot((m_folder / "screen.png").string());
  ASSERT_FALSE(screen.isNull()) << m_display->error();

  Listing const listing = Listing::parse(program.output());
  // The simulated stream's panel is on the tab in front, with its sequence
  // editor; the executors' panels and, once their algorithms run, those
  // algorithms' own are on the other tab.
  for (char const* name : {"SimulatedChannelDataStreamController", "targetFrameRateDoubleSpinBox", "simulatorComboBox",
                           "phantomTypeCompoBox", "AcquisitionSequenceWidget", "TransducerWidget"}) {
    auto const found = listing.widgets.find(name);
    ASSERT_NE(found, listing.widgets.end()) << name << "\n" << program.output();
    EXPECT_TRUE(found->second.shown) << name;
  }
  EXPECT_EQ(listing.widgets.count("SingleImageStreamAlgorithmExecutorController"), 5u) << program.output();
  struct Panel {
    char const* title;
    std::size_t count;
    char const* display;
  } const panels[] = {
      {"Simulated Ultrasound Channel Data", 1, "streamControllers"},
      {"Execute Stream Algorithm: Filter Channel Data", 1, "processingControllers"},
      {"Execute Stream Algorithm: Beamforming", 1, "processingControllers"},
      {"Execute Stream Algorithm: Envelope Detection", 1, "processingControllers"},
      {"Execute Stream Algorithm: Log Compression", 1, "processingControllers"},
      {"Execute Stream Algorithm: Scan-conversion for Ultrafast Imaging", 1, "processingControllers"},
      {"Stream: Beamforming", 1, "processingControllers"},
      {"Stream: Envelope Detection", 1, "processingControllers"},
      {"Stream: Log Compression", 1, "processingControllers"},
  };
  for (auto const& panel : panels) {
    EXPECT_EQ(listing.controllers.count(panel.title), panel.count) << panel.title << "\n" << program.output();
    auto const [first, last] = listing.controllers.equal_range(panel.title);
    for (auto it = first; it != last; ++it) EXPECT_EQ(it->second.where, panel.display) << panel.title;
  }
  // The server really shows them: the shown editors' fields hold text.
  for (char const* name : {"targetFrameRateDoubleSpinBox", "simulatorComboBox", "phantomTypeCompoBox"})
    EXPECT_TRUE(showsSomething(screen, listing.widgets.find(name)->second.place)) << name << " is blank on the screen";

  // The view shows the phantom's spots as the chain images them.
  ASSERT_FALSE(listing.image.isEmpty()) << program.output();
  QImage const view = screen.copy(listing.image);
  view.save(QString::fromStdString((m_folder / "view.png").string()));
  int frameWidth = 0;
  double spacing = 0.0;
  std::string const& output = program.output();
  std::size_t const line = output.find("Frame 1 shown: ");
  ASSERT_EQ(std::sscanf(output.c_str() + line, "Frame 1 shown: %d x %*d pixels of %lf mm", &frameWidth, &spacing), 2)
      << output;
  expectGridPhantomImage(view, listing.image.width() / (frameWidth * spacing));

  // The view follows the chain: frames shown later (their noise differs)
  // change it. The chain filters most of the noise away, so only about one
  // pixel in a hundred changes; a view that stopped changes none.
  ASSERT_TRUE(program.waitFor("Frame 5 shown: ", kWhileFramesCome)) << program.output();
  QImage const later = m_display->screenshot((m_folder / "later.png").string()).copy(listing.image);
  ASSERT_FALSE(later.isNull()) << m_display->error();
  int changed = 0;
  for (int y = 0; y < view.height(); ++y)
    for (int x = 0; x < view.width(); ++x) changed += qGray(view.pixel(x, y)) != qGray(later.pixel(x, y));
  EXPECT_GT(changed, view.width() * view.height() / 1000) << "the view still shows the third frame";

  // Terminating the program closes the window: the chain stops and it ends at once.
  program.signal(SIGTERM);
  std::optional<int> const status = program.wait(1min);
  ASSERT_TRUE(status) << "still running a minute after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << *status << "\n" << program.errorOutput();
  EXPECT_NE(program.output().find("Closed after "), std::string::npos) << program.output();
  if (HasFailure()) {
    // Kept for a look at what the window showed.
    std::filesystem::path const kept = std::filesystem::temp_directory_path() / "valdoran-gui-failed.png";
    std::filesystem::copy_file(m_folder / "screen.png", kept, std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "the screenshot is kept at " << kept;
  }
}

TEST_F(ValdoranGui, ClosesByItselfAfterTheFramesAskedFor) {
  RunningProcess program(programPath(), {"gui", "--frames", "2"});
  ASSERT_TRUE(program.started());
  std::optional<int> const status = program.wait(kWhileFramesCome);
  ASSERT_TRUE(status) << "still running: " << program.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << program.errorOutput();
  EXPECT_NE(program.output().find("Frame 2 shown: "), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("Frame 3 shown: "), std::string::npos) << program.output();
  EXPECT_NE(program.output().find("Closed after 2 frames shown"), std::string::npos) << program.output();
}

TEST_F(ValdoranGui, ASignalEndsItBeforeItsFrameCountWithTheSignalsExitCode) {
  // Once these ended with 0, as if the frames asked for had been shown.
  struct Case {
    int signal;
    int exitCode;
  } const cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (auto const& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    RunningProcess program(programPath(), {"gui", "--frames", "100"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor("Frame 1 shown: ", kWhileFramesCome)) << program.output() << program.errorOutput();
    program.signal(c.signal);
    std::optional<int> const status = program.wait(1min);
    ASSERT_TRUE(status) << "still running a minute after the signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << *status << "\n" << program.errorOutput();
    EXPECT_NE(program.output().find("Closed after "), std::string::npos) << program.output();
  }
}

TEST_F(ValdoranGui, ADisplayThatGoesAwayEndsItWithAnErrorAndAMessageNeverWithACrash) {
  // Once Qt's own exit tore the program's objects down under the chain's
  // running threads: about two ends in three were SIGABRT (a corrupted
  // heap) or SIGSEGV. Several rounds, the server going at different frames.
  for (int const frame : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE("the display goes after frame " + std::to_string(frame));
    if (!m_display) startDisplay();
    ASSERT_FALSE(HasFatalFailure());
    std::string const display = m_display->name();
    RunningProcess program(programPath(), {"gui"});
    ASSERT_TRUE(program.started());
    std::string const shown = "Frame " + std::to_string(frame) + " shown: ";
    ASSERT_TRUE(program.waitFor(shown, kWhileFramesCome)) << program.output() << program.errorOutput();
    m_display.reset();
    std::optional<int> const status = program.wait(kWhileFramesCome);
    ASSERT_TRUE(status) << "still running long after its display went: " << program.output();
    std::string const& said = program.errorOutput();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << said;
    EXPECT_NE(said.find("valdoran gui: the display \"" + display + "\" went away"), std::string::npos) << said;
    for (char const* fault : {"malloc", "corrupted", "free()", "Compiling the"})
      EXPECT_EQ(said.find(fault), std::string::npos) << fault << "\n" << said;
  }
}

/// A display name under which no X server runs: no socket of that display
/// is there, neither in the file system nor among the abstract ones that
/// libxcb tries first.
std::string displayWithoutServer() {
  std::ifstream table("/proc/net/unix");
  std::string const sockets{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
  for (int number = 4242;; ++number) {
    std::string const socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (!std::filesystem::exists(socket) && sockets.find("@" + socket + "\n") == std::string::npos)
      return ":" + std::to_string(number);
  }
}

/// While it lives, a display whose X server takes connections and never
/// answers: a socket that listens where libxcb looks first (the abstract
/// one of a free display number) and accepts nothing.
class SilentDisplay {
 public:
  SilentDisplay() : m_name(displayWithoutServer()), m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    std::string const path = "/tmp/.X11-unix/X" + m_name.substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    m_listening = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  ::listen(m_socket, 4) == 0;
  }
  ~SilentDisplay() {
    if (m_socket >= 0) ::close(m_socket);
  }
  SilentDisplay(SilentDisplay const&) = delete;
  SilentDisplay& operator=(SilentDisplay const&) = delete;

  bool listening() const { return m_listening; }
  std::string const& name() const { return m_name; }

 private:
  std::string m_name;
  int m_socket;
  bool m_listening = false;
};

TEST(ValdoranGuiCommandLine, WrongOptionsAndAMissingDisplayAreToldBeforeAnythingRuns) {
  SilentDisplay const silent;
  ASSERT_TRUE(silent.listening()) << std::strerror(errno);
  std::string const noServer = displayWithoutServer();
  struct Case {
    std::vector<std::string> arguments;
    char const* display;  // DISPLAY, or null for none
    int exitCode;
    std::string said;
  } const cases[] = {
      {{"gui", "--frames"}, ":99", 2, "valdoran: --frames needs a number of frames"},
      {{"gui", "--frames", "0"}, ":99", 2, "--frames needs a number of frames from 1 to 999999, not \"0\""},
      {{"gui", "--frames", "12345678"}, ":99", 2, "not \"12345678\""},
      {{"gui", "--frames", "-3"}, ":99", 2, "not \"-3\""},
      {{"gui", "window.png"}, ":99", 2, "valdoran: gui does not take \"window.png\""},
      // Outside text is shown on one line, its controls escaped.
      {{"gui", "--frames", "1\n2"}, ":99", 2, "not \"1\\x0A2\"\n"},
      {{"gui", "--list-widgets\n"}, ":99", 2, "valdoran: gui does not take the option \"--list-widgets\\x0A\"\n"},
      {{"gui"}, nullptr, 1, "valdoran gui: no display to open the window on (DISPLAY is not set)"},
      // Once these aborted inside Qt (SIGABRT).
      {{"gui"}, noServer.c_str(), 1,
       "valdoran gui: cannot open the window on the display \"" + noServer +
           "\" (DISPLAY): no X server runs there, or it refused the connection"},
      {{"gui"}, "no-display-here", 1,
       "valdoran gui: cannot open the window on the display \"no-display-here\" (DISPLAY): that names no X display"},
      {{"gui"}, "no-display\nhere\x1b[2J", 1,
       "valdoran gui: cannot open the window on the display \"no-display\\x0Ahere\\x1B[2J\" (DISPLAY): that names no "
       "X display"},
      // A server that never answers is not waited for without end.
      {{"gui"}, silent.name().c_str(), 1,
       "valdoran gui: cannot open the window on the display \"" + silent.name() +
           "\" (DISPLAY): its X server did not answer within 20 s"},
  };
  ::unsetenv("QT_QPA_PLATFORM");
  for (auto const& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " on " + (c.display ? c.display : "no display"));
    if (c.display)
      ::setenv("DISPLAY", c.display, 1);
    else
      ::unsetenv("DISPLAY");
    auto const result = Platform::runProcess(programPath(), c.arguments, {2min, 1 << 16});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find(c.said), std::string::npos) << result.errorOutput;
  }
}

}  // namespace
}  // namespace Valdoran::Test
