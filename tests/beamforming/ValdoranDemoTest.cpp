// The host program's live image-formation demonstration, run as a user would.

#include "host/core/Platform.h"
#include "tests/support/TestPaths.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace Valdoran::Test {
namespace {

int gray(QImage const& image, int x, int y) { return qGray(image.pixel(x, y)); }

/// The brightest pixel within `radius` of (x0, y0), and where it is.
struct Brightest {
  int value = -1;
  int x = 0;
  int y = 0;
};
Brightest brightestNear(QImage const& image, int x0, int y0, int radiusX, int radiusY) {
  Brightest best;
  for (int y = std::max(0, y0 - radiusY); y <= std::min(image.height() - 1, y0 + radiusY); ++y)
    for (int x = std::max(0, x0 - radiusX); x <= std::min(image.width() - 1, x0 + radiusX); ++x)
      if (int const v = gray(image, x, y); v > best.value) best = {v, x, y};
  return best;
}

/// The last frame at `png` shows the grid phantom: the scan-converted 40 mm
/// frame at 40 / 768 mm per pixel, a bright spot at every scatterer, dark
/// between them and above them. Gray values span the 40 dB of the B-mode:
/// 255 is the brightest echo, each 6.4 levels one decibel less.
void expectGridPhantom(std::filesystem::path const& png) {
  QImage const image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << "no PNG image at " << png;
  double const perMillimetre = 768.0 / 40.0;
  // A spot is at most 21 dB below the brightest echo (the simple echoes of
  // the shallowest row lie 17 dB below those of the deepest); between the
  // spots the image lies at least 30 dB below it.
  int const spotLevel = 120;
  int const darkLevel = 64;
  int const middle = image.width() / 2;
  // The first row of scatterers (10 mm deep) in the middle column; the
  // others lie 5 mm apart from it in both directions.
  int top = 0;
  while (top < image.height() / 2 && brightestNear(image, middle, top, 4, 0).value <= spotLevel) ++top;
  Brightest const first = brightestNear(image, middle, top + 4, 4, 4);
  ASSERT_GT(first.value, spotLevel) << "the scatterer at (0, 10) mm";
  EXPECT_NEAR(first.y / perMillimetre, 12.0, 3.0) << "about 10 mm below the top of the frame";
  int const halfway = static_cast<int>(std::lround(2.5 * perMillimetre));
  struct Between {
    char const* where;
    int dx, dy;            // from a spot, in pixels
    int radiusX, radiusY;  // searched around that point
  } const betweens[] = {
      // Bands joined the spots of a row when low frequencies reached the image.
      {"right of", halfway, 0, 3, 6},
      {"below", 0, halfway, 6, 3},
      {"right of and below", halfway, halfway, 6, 6},
  };
  for (int column = -3; column <= 3; ++column)
    for (int row = 0; row < 6; ++row) {
      int const x = first.x + static_cast<int>(std::lround(5.0 * column * perMillimetre));
      int const y = first.y + static_cast<int>(std::lround(5.0 * row * perMillimetre));
      Brightest const spot = brightestNear(image, x, y, 5, 5);
      EXPECT_GT(spot.value, spotLevel) << "scatterer at (" << 5 * column << ", " << 10 + 5 * row << ") mm";
      for (auto const& between : betweens) {
        if ((between.dx > 0 && column == 3) || (between.dy > 0 && row == 5)) continue;
        EXPECT_LT(brightestNear(image, x + between.dx, y + between.dy, between.radiusX, between.radiusY).value,
                  darkLevel)
            << "between the scatterers " << between.where << " (" << 5 * column << ", " << 10 + 5 * row << ") mm";
      }
    }
  // Above the first scatterers (5 mm of depth) nothing echoes: 40 dB down.
  Brightest const nearField = brightestNear(image, middle, first.y - static_cast<int>(7.5 * perMillimetre), 100, 40);
  EXPECT_LT(nearField.value, 10) << "the near field is dark";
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
  EXPECT_NE(output.find("Receive band-pass 2.5 to 7.5 MHz; beamforming: "), std::string::npos) << output;
  EXPECT_NE(output.find("f-number 1.5, Hamming apodisation, 7 angles compounded"), std::string::npos) << output;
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

}  // namespace
}  // namespace Valdoran::Test
