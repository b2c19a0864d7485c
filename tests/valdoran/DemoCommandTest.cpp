// The host program's live image-formation demonstration, run as a user would.

#include "GridPhantom.h"

#include "host/core/Platform.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestPaths.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
  }
  EXPECT_NE(output.find("frames per second at the end of the chain"), std::string::npos) << output;
  EXPECT_NE(output.find("Wrote " + png.string()), std::string::npos) << output;

  expectGridPhantom(png);
  fs::remove_all(folder);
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
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
  ::setenv("VIRTUAL_ENV", venv.c_str(), 1);
  // The simulation cache of these runs only, below their own temporary directory.
  ::setenv("TMPDIR", folder.c_str(), 1);

  struct Run {
    char const* what;
    std::string said;  // how the program reports where the echoes came from
  } const runs[] = {{"first run", "simulated and stored in the simulation cache for the next runs"},
                    {"second run", "read from the simulation cache"}};
  for (auto const& run : runs) {
    SCOPED_TRACE(run.what);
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
  fs::remove_all(folder);
}

TEST(ValdoranDemo, SimusThatCannotRunFailsTheCommandWithTheStreamsReason) {
  namespace fs = std::filesystem;
  fs::path const folder = fs::temp_directory_path() / ("valdoran-simus-none-" + std::to_string(::getpid()));
  fs::create_directories(folder / "settings");
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
  ::setenv("VALDORAN_SETTINGS_DIR", (folder / "settings").c_str(), 1);
  // A Python environment that does not exist: the Python plugin does not start.
  ::setenv("VIRTUAL_ENV", (folder / "no-environment").c_str(), 1);
  auto const result = Platform::runProcess(programPath(), {"demo", "--simus", (folder / "demo.png").string()},
                                           {std::chrono::minutes(2), {}, 1 << 20});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errorOutput.find("SIMUS simulation is not available: Python Interpreter was not found."),
            std::string::npos)
      << result.errorOutput;
  EXPECT_NE(result.errorOutput.find("SIMUS simulation failed, falling back to simple echos"), std::string::npos)
      << result.errorOutput;
  EXPECT_NE(result.errorOutput.find("valdoran demo: the SIMUS simulation did not run"), std::string::npos)
      << result.errorOutput;
  EXPECT_EQ(result.output.find("Frame 1/8"), std::string::npos) << "no frame is imaged on simple echoes";
  EXPECT_FALSE(fs::exists(folder / "demo.png"));
  fs::remove_all(folder);
}

TEST(ValdoranDemo, AWriteThatFailsPartWayEndsTheRunNamingTheFileAndKeepsTheEarlierFiles) {
  namespace fs = std::filesystem;
  fs::path const folder = fs::temp_directory_path() / ("valdoran-demo-full-" + std::to_string(::getpid()));
  fs::create_directories(folder / "settings");
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);
  ::setenv("VALDORAN_SETTINGS_DIR", (folder / "settings").c_str(), 1);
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
