// The host program's image-formation demonstration, run as a user would.

#include "host/core/Platform.h"
#include "tests/support/TestPaths.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace Valdoran::Test {
namespace {

TEST(ValdoranDemo, WritesABModeImageOfThePointScatterersInDecibels) {
  namespace fs = std::filesystem;
  fs::path const folder = fs::temp_directory_path() / ("valdoran-demo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path const png = folder / "demo.png";
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);

  std::string const output = Platform::readProcessOutput(programPath(), {"demo", png.string()});
  EXPECT_NE(output.find("Beamformed: 384 lines x 1024 samples"), std::string::npos) << output;
  EXPECT_NE(output.find("Envelope: 384 lines x 512 samples"), std::string::npos) << output;
  EXPECT_NE(output.find("B-mode: 384 x 512 pixels, 50 dB below the brightest echo"), std::string::npos) << output;
  EXPECT_NE(output.find("Wrote " + png.string()), std::string::npos) << output;

  QImage const image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << "no PNG image at " << png;
  ASSERT_EQ(image.width(), 384);
  ASSERT_EQ(image.height(), 512);
  auto gray = [](QImage const& im, int x, int y) { return qGray(im.pixel(x, y)); };
  auto brightest = [&](QImage const& im, int x0, int y0, int size) {
    int best = 0;
    for (int y = y0; y < y0 + size; ++y)
      for (int x = x0; x < x0 + size; ++x) best = std::max(best, gray(im, x, y));
    return best;
  };
  // The scatterer at (0, 24) mm lies in the middle column, 60 % down the
  // 40 mm frame: within a few decibels of the brightest echo (255 is 0 dB,
  // each gray level 50 / 255 dB).
  EXPECT_GT(brightest(image, 185, 300, 15), 220);
  // Above the first scatterers (8 mm deep) no echo comes back: 50 dB down.
  EXPECT_LT(brightest(image, 150, 20, 40), 10) << "the near field is dark";

  // The scan-converted image: the 38.1 mm x 40 mm frame at the spacing of
  // the radio-frequency samples, 40 mm / 1024.
  fs::path const metric = folder / "demo-scan-converted.png";
  EXPECT_NE(output.find("Wrote " + metric.string()), std::string::npos) << output;
  QImage const converted(QString::fromStdString(metric.string()));
  ASSERT_FALSE(converted.isNull()) << "no PNG image at " << metric;
  ASSERT_EQ(converted.width(), 976);
  ASSERT_EQ(converted.height(), 1024);
  // The scatterer at (0, 24) mm: the middle column, 24 mm / 0.039 mm down.
  EXPECT_GT(brightest(converted, 480, 606, 16), 200);
  EXPECT_LT(brightest(converted, 400, 40, 80), 10) << "the near field is dark";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace Valdoran::Test
