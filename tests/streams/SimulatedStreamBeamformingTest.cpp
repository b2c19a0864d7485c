// The simulated stream as a scanner's source: its frames, beamformed by a
// stream executor, show the phantom.

#include "streams/SimulatedChannelDataStream.h"
#include "streams/SingleImageStreamAlgorithmExecutor.h"

#include "tests/host/stream/StreamTestSupport.h"
#include "tests/streams/SimulatedStreamTestSupport.h"

#include "beamforming/BeamformerType.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/stream/ImageStreamData.h"
#include "host/us/FrameGeometry.h"
#include "host/us/FrameGeometryMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace Valdoran::US {
namespace {

using ::Valdoran::Testing::eventually;

/// The receive start time of every event: the stream's records and the
/// beamformer read sample n at that time + n / fs, so the scatterers are
/// imaged where they are whenever the records start.
class SimulatedStreamBeamformingConcurrency : public Testing::SimulatedStreamTest,
                                              public ::testing::WithParamInterface<double> {};

TEST_P(SimulatedStreamBeamformingConcurrency, BrightSpotsWhereTheGridsScatterersAre) {
  Testing::registerPluginAlgorithms();
  // Three plane waves from a 64-element array (19.2 mm wide) down to 30 mm,
  // 16-bit frames with noise, the 5 mm grid from 8 mm deep.
  FrameAcquisition acquisition = Testing::smallPlaneWaves(64, 3, 0.2, 30.0);
  for (auto& event : acquisition.events()) event.receive.startTime = GetParam();
  auto stream = makeStream(Testing::sequenceOf(acquisition), 0.5, PixelType::Short);
  stream->setPhantomOrigin({0.0, 8.0, 0.0});
  stream->setPhantomType(SimulatedChannelDataStream::PhantomType::Grid5mm);
  stream->setTargetFrameRate(50.0);

  auto const* entry = FactoryRegistry::get().algorithmDescriptor("Execute Stream Algorithm", true);
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<Algorithm> made = entry->create({stream.get()});
  auto* executor = dynamic_cast<SingleImageStreamAlgorithmExecutor*>(made.get());
  ASSERT_NE(executor, nullptr);
  Properties settings;
  settings.setParam("algorithmName", "Beamforming");
  Properties* beamforming = settings.addSubProperties("algorithmConfig");
  beamforming->setParam("outputSize", Eigen::Vector2i(96, 400));
  beamforming->setParam("fNumber", 1.5);
  beamforming->setParam("beamformerType", static_cast<int>(BeamformerType::HammingDas));
  beamforming->setParam("coherentCompounding", true);
  executor->configure(&settings);

  std::mutex mutex;
  std::shared_ptr<ImageStreamData const> last;
  int results = 0;
  auto connection = executor->stream()->signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
    std::lock_guard<std::mutex> lock(mutex);
    last = std::dynamic_pointer_cast<ImageStreamData const>(item);
    ++results;
  });
  ASSERT_TRUE(executor->stream()->startAsync().get());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return results >= 2;
  }, std::chrono::seconds(60)));
  ASSERT_TRUE(executor->stream()->stopAsync().get());
  executor->waitUntilCompleted();

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->images()->size(), 1u);
  MemImage const& image = *last->images()->get(0)->mem();
  auto const* metadata = last->images()->elementwiseComponents().components(0).get<FrameGeometryMetadata>();
  ASSERT_TRUE(metadata && metadata->frameGeometry());
  FrameGeometry const& geometry = *metadata->frameGeometry();
  int const width = image.descriptor().width();
  int const height = image.descriptor().height();
  ASSERT_EQ(width, 96);
  ASSERT_EQ(height, 400);

  // The typical magnitude of the image: its median (the transmit pulse at
  // the top is far brighter than any echo and would dominate a mean), below
  // 5 mm, which every record reaches (the shallower pixels of a record that
  // starts later have no samples; those of one from time zero sum the noise
  // of few elements).
  int const shallowest =
      static_cast<int>(std::ceil(geometry.toNormalised(Eigen::Vector2d(0.0, 5.0)).y() * height));
  std::vector<double> magnitudes;
  for (int y = std::max(0, shallowest); y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (double const v = image.valueAsDouble(x, y, 0); std::isfinite(v)) magnitudes.push_back(std::abs(v));
  ASSERT_FALSE(magnitudes.empty());
  std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2, magnitudes.end());
  double const median = magnitudes[magnitudes.size() / 2];
  int checked = 0;
  for (auto const& p : SimulatedChannelDataStreamInspector(*stream).scatterers()) {
    if (std::abs(p.x()) > 6.0 || p.y() > 28.0) continue;  // outside the imaged field
    Eigen::Vector2d const q = geometry.toNormalised(p.head<2>());
    int const x0 = static_cast<int>(std::lround(q.x() * width - 0.5));
    int const y0 = static_cast<int>(std::lround(q.y() * height - 0.5));
    int bestX = -1, bestY = -1;
    double best = -1.0;
    for (int y = std::max(0, y0 - 12); y <= std::min(height - 1, y0 + 12); ++y)
      for (int x = std::max(0, x0 - 6); x <= std::min(width - 1, x0 + 6); ++x)
        if (double const v = std::abs(image.valueAsDouble(x, y, 0)); std::isfinite(v) && v > best) {
          best = v;
          bestX = x;
          bestY = y;
        }
    EXPECT_LE(std::abs(bestX - x0), 2) << "scatterer at " << p.transpose();
    // The pulse starts at the echo's time and lasts two cycles (0.3 mm).
    EXPECT_GE(bestY - y0, -2) << "scatterer at " << p.transpose();
    EXPECT_LE(bestY - y0, 6) << "scatterer at " << p.transpose();
    EXPECT_GT(best, 8.0 * median) << "scatterer at " << p.transpose() << " stands out";
    ++checked;
  }
  EXPECT_EQ(checked, 15) << "three columns of five scatterers lie in the field";
}

// 5 us is 3.85 mm of depth there and back: a record read from the wrong
// time puts every scatterer that much too shallow. A record from before time
// zero is longer than one from time zero to the same end time: the frames
// must hold all of it for the beamformer to take them.
INSTANTIATE_TEST_SUITE_P(ReceiveStartTimes, SimulatedStreamBeamformingConcurrency,
                         ::testing::Values(-2e-6, 0.0, 2e-6, 5e-6),
                         [](::testing::TestParamInfo<double> const& info) {
                           long const us = std::lround(info.param * 1e6);
                           if (us == 0) return std::string("RecordsFromTimeZero");
                           return "RecordsFrom" + std::to_string(std::abs(us)) + "us" +
                                  (us < 0 ? "BeforeTimeZero" : "");
                         });

}  // namespace
}  // namespace Valdoran::US
