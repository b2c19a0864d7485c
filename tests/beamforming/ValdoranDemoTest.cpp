// The host program's beamforming demonstration, run as a user would.

#include "host/core/Platform.h"
#include "tests/support/TestPaths.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace Valdoran::Test {
namespace {

TEST(ValdoranDemo, WritesABeamformedImageOfThePointScatterers) {
  namespace fs = std::filesystem;
  fs::path const folder = fs::temp_directory_path() / ("valdoran-demo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path const png = folder / "demo.png";
  ::setenv("VALDORAN_PLUGIN_DIR", pluginDirectory().c_str(), 1);

  std::string const output = Platform::readProcessOutput(programPath(), {"demo", png.string()});
  EXPECT_NE(output.find("Beamformed: 384 lines x 512 samples"), std::string::npos) << output;
  EXPECT_NE(output.find("Wrote " + png.string()), std::string::npos) << output;

  QImage const image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << "no PNG image at " << png;
  ASSERT_EQ(image.width(), 384);
  ASSERT_EQ(image.height(), 512);
  // The scatterer at (0, 24) mm lies in the middle column, 60 % down the
  // 40 mm frame; the image is brightest around it.
  auto gray = [&](int x, int y) { return qGray(image.pixel(x, y)); };
  int best = 0;
  for (int y = 300; y < 315; ++y)
    for (int x = 185; x < 200; ++x) best = std::max(best, gray(x, y));
  EXPECT_GT(best, 100);
  EXPECT_LT(gray(100, 450), 40) << "far from every scatterer the image is dark";

  // The scan-converted image: the 38.1 mm x 40 mm frame at the beamformed image's axial spacing.
  fs::path const metric = folder / "demo-scan-converted.png";
  EXPECT_NE(output.find("Wrote " + metric.string()), std::string::npos) << output;
  QImage const converted(QString::fromStdString(metric.string()));
  ASSERT_FALSE(converted.isNull()) << "no PNG image at " << metric;
  ASSERT_EQ(converted.width(), 487);
  ASSERT_EQ(converted.height(), 511);
  // The scatterer at (0, 24) mm: the middle column, 24 mm / 0.078 mm down;
  // resampling the radio-frequency data laterally lowers its peak somewhat.
  int brightest = 0;
  for (int y = 299; y < 314; ++y)
    for (int x = 236; x < 251; ++x) brightest = std::max(brightest, qGray(converted.pixel(x, y)));
  EXPECT_GT(brightest, 50);
  EXPECT_LT(qGray(converted.pixel(120, 440)), 20) << "far from every scatterer the image is dark";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace Valdoran::Test
