// The simulated stream imaged as a scanner images it: band-pass filtered,
// beamformed with plane-wave compounding and envelope-detected, each point
// scatterer is a compact spot at its place on a dark background.

#include "streams/SimulatedChannelDataStream.h"

#include "tests/streams/SimulatedStreamTestSupport.h"

#include "acquisition/FrameParameters.h"
#include "beamforming/BeamformerType.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/stream/ImageStreamData.h"
#include "host/us/FrameGeometry.h"
#include "host/us/FrameGeometryMetadata.h"
#include "processing/SignalProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Valdoran::US {
namespace {

constexpr double kSpeedOfSound = 1.54e6;  // mm/s
constexpr double kPulseFrequency = 5e6;   // Hz
constexpr double kDepth = 40.0;           // mm
constexpr int kLines = 192;
constexpr int kSamples = 768;

/// Seven plane waves over 0.5 rad from a linear array of 192 elements at
/// 0.2 mm, 5 MHz pulses of 2 cycles sampled at 40 MHz, down to 40 mm.
FrameAcquisition planeWaves() {
  FrameParameters r;
  r.eventType = 1;
  r.endDepth = kDepth;
  r.pulseFrequency = kPulseFrequency;
  r.pulseLength = 2.0;
  r.speedOfSound = kSpeedOfSound;
  r.maxTransmitAperture = 192;
  r.maxReceiveAperture = 192;
  r.receiveSamplingFrequency = 4e7;
  r.planeWave.planeAngleRange = 0.5;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = 7;
  return FrameAcquisition(Transducer::createLinear(192, 0.2), r);
}

/// `name` from the host's registry run once over `input`; null when it fails.
std::unique_ptr<SharedImageSet> runAlgorithm(char const* name, SharedImageSet& input, Properties const& settings) {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor(name, true);
  if (!descriptor) return nullptr;
  std::unique_ptr<Algorithm> algorithm = descriptor->create(DataList{&input});
  if (!algorithm) return nullptr;
  algorithm->configure(&settings);
  algorithm->compute();
  OwningDataList output = algorithm->takeOutput();
  std::unique_ptr<Data> data = output.size() == 1 ? output.take(0) : nullptr;
  auto* set = dynamic_cast<SharedImageSet*>(data.get());
  if (algorithm->status() != Algorithm::Success || !set || set->empty()) return nullptr;
  data.release();
  return std::unique_ptr<SharedImageSet>(set);
}

/// The envelope of one beamformed frame, read in millimetres.
class Envelope {
 public:
  Envelope(std::unique_ptr<SharedImageSet> beamformed, std::unique_ptr<SharedImageSet> envelope)
      : m_beamformed(std::move(beamformed)), m_envelope(std::move(envelope)) {
    if (!m_beamformed || !m_envelope) return;  // no frame or no image: not valid
    auto const* metadata = m_beamformed->elementwiseComponents().components(0).get<FrameGeometryMetadata>();
    m_geometry = metadata ? metadata->frameGeometry() : nullptr;
    m_image = m_envelope->get(0)->mem();
  }

  bool valid() const { return m_geometry && m_image; }
  int width() const { return m_image->descriptor().width(); }
  int height() const { return m_image->descriptor().height(); }

  /// The magnitude at pixel (x, y); NaN outside the image or the imaged field.
  double at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return NAN;
    return std::abs(m_image->valueAsDouble(x, y, 0));
  }
  Eigen::Vector2d position(int x, int y) const {
    return m_geometry->toFrame({(x + 0.5) / width(), (y + 0.5) / height()});
  }

  struct Peak {
    double value = 0.0;
    Eigen::Vector2d position = Eigen::Vector2d::Zero();
  };
  /// The largest magnitude within `lateral` and `axial` millimetres of `p`.
  Peak peakNear(Eigen::Vector2d const& p, double lateral, double axial) const {
    Eigen::Vector2d const q = m_geometry->toNormalised(p);
    int const x0 = static_cast<int>(std::lround(q.x() * width() - 0.5));
    int const y0 = static_cast<int>(std::lround(q.y() * height() - 0.5));
    // Pixel sizes in millimetres, the frame being a rectangle.
    double const sizeX = std::abs((m_geometry->toFrame({1.0, 0.5}) - m_geometry->toFrame({0.0, 0.5})).x()) / width();
    double const sizeY = std::abs((m_geometry->toFrame({0.5, 1.0}) - m_geometry->toFrame({0.5, 0.0})).y()) / height();
    int const dx = static_cast<int>(std::ceil(lateral / sizeX));
    int const dy = static_cast<int>(std::ceil(axial / sizeY));
    Peak best;
    for (int y = y0 - dy; y <= y0 + dy; ++y)
      for (int x = x0 - dx; x <= x0 + dx; ++x)
        if (double const v = at(x, y); std::isfinite(v) && v > best.value) best = {v, position(x, y)};
    return best;
  }

 private:
  std::unique_ptr<SharedImageSet> m_beamformed;
  std::unique_ptr<SharedImageSet> m_envelope;
  FrameGeometry const* m_geometry = nullptr;
  MemImage const* m_image = nullptr;
};

double decibels(double value, double reference) { return 20.0 * std::log10(value / reference); }

/// A spot lies at its scatterer when its peak is within two beamformed lines
/// (0.2 mm each) across, and on the pulse along the depth: the echo starts
/// at the scatterer and lasts two cycles (0.3 mm).
bool atItsPlace(Eigen::Vector2d const& offset) {
  return std::abs(offset.x()) <= 0.4 && offset.y() >= -0.15 && offset.y() <= 0.45;
}

class SimulatedStreamImage : public Testing::SimulatedStreamTest {
 protected:
  void SetUp() override {
    Testing::SimulatedStreamTest::SetUp();
    Testing::registerPluginAlgorithms();
  }

  /// The stream's 16-bit frames with its own noise and transmit pulse, the
  /// phantom `type` from `origin`.
  std::unique_ptr<SimulatedChannelDataStream> stream(SimulatedChannelDataStream::PhantomType type,
                                                     Eigen::Vector3d const& origin) {
    auto made = makeStream(Testing::sequenceOf(planeWaves()), 0.5, PixelType::Short);
    made->setPhantomOrigin(origin);
    made->setPhantomType(type);
    return made;
  }

  /// One frame of `stream` band-pass filtered around the pulse frequency,
  /// beamformed (f-number 1.5, Hamming window, the angles compounded, scaled
  /// into the 16-bit range) and envelope-detected.
  Envelope image(SimulatedChannelDataStream& stream) {
    std::shared_ptr<SharedImageSet> frame;
    auto connection = stream.signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
      auto const* data = dynamic_cast<ImageStreamData const*>(item.get());
      if (data && !frame) frame = data->shallowCloneToSharedImageSet();
    });
    SimulatedChannelDataStreamInspector(stream).tick();
    connection->disconnect();
    if (!frame) return Envelope(nullptr, nullptr);

    Properties filter;
    filter.setParam("filterType", static_cast<int>(Signal::FilterType::Bandpass));
    filter.setParam("cutoffFrequencyLower", 0.5 * kPulseFrequency / 1e6);
    filter.setParam("cutoffFrequencyUpper", 1.5 * kPulseFrequency / 1e6);
    filter.setParam("filterLength", 51);
    Properties beamforming;
    beamforming.setParam("outputSize", Eigen::Vector2i(kLines, kSamples));
    beamforming.setParam("fNumber", 1.5);
    beamforming.setParam("beamformerType", static_cast<int>(BeamformerType::HammingDas));
    beamforming.setParam("coherentCompounding", true);
    beamforming.setParam("outputValueScaling", 1.0 / 16.0);
    Properties envelope;
    envelope.setParam("samplingFrequency", kSpeedOfSound / (2.0 * kDepth / kSamples) / 1e6);
    envelope.setParam("demodulationFrequency", kPulseFrequency / 1e6);
    envelope.setParam("decimationFactor", 2);
    envelope.setParam("logCompression", false);

    auto filtered = runAlgorithm("Filter Channel Data", *frame, filter);
    auto beamformed = filtered ? runAlgorithm("Beamforming", *filtered, beamforming) : nullptr;
    auto detected = beamformed ? runAlgorithm("Envelope Detection", *beamformed, envelope) : nullptr;
    if (!detected) return Envelope(nullptr, nullptr);
    return Envelope(std::move(beamformed), std::move(detected));
  }
};

TEST_F(SimulatedStreamImage, GridScatterersAreCompactSpotsAtTheirPlacesOnADarkBackground) {
  auto source = stream(SimulatedChannelDataStream::PhantomType::Grid5mm, {0.0, 10.0, 0.0});
  Envelope const envelope = image(*source);
  ASSERT_TRUE(envelope.valid());

  // The seven columns under the array, six rows from 10 to 35 mm.
  std::vector<Eigen::Vector2d> spots;
  for (auto const& p : SimulatedChannelDataStreamInspector(*source).scatterers())
    if (std::abs(p.x()) <= 15.0) spots.push_back(p.head<2>());
  ASSERT_EQ(spots.size(), 42u);
  std::vector<double> peaks;
  for (auto const& p : spots) {
    Envelope::Peak const peak = envelope.peakNear(p, 1.0, 1.0);
    peaks.push_back(peak.value);
    Eigen::Vector2d const offset = peak.position - p;
    EXPECT_TRUE(atItsPlace(offset)) << "scatterer at " << p.transpose() << ", spot " << offset.transpose() << " off";
  }
  // The typical spot; the shallow ones are the faintest (the simple echoes
  // do not weaken with distance, and the receive aperture grows with depth).
  std::vector<double> sorted = peaks;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  double const spot = sorted[sorted.size() / 2];
  ASSERT_GT(spot, 0.0);
  for (std::size_t i = 0; i < spots.size(); ++i)
    EXPECT_GT(decibels(peaks[i], spot), -12.0) << "scatterer at " << spots[i].transpose() << " is a bright spot";

  // Halfway to the neighbour on the right, below, and diagonally: where
  // bands joined the spots of a row and arcs crossed between the rows.
  for (auto const& p : spots)
    for (Eigen::Vector2d const& step : {Eigen::Vector2d(5.0, 0.0), Eigen::Vector2d(0.0, 5.0), Eigen::Vector2d(5.0, 5.0)}) {
      Eigen::Vector2d const neighbour = p + step;
      if (std::abs(neighbour.x()) > 15.0 || neighbour.y() > 35.0) continue;
      double const level = decibels(envelope.peakNear(p + step / 2.0, 0.4, 0.4).value, spot);
      EXPECT_LT(level, -22.0) << "halfway from " << p.transpose() << " to " << neighbour.transpose();
    }
  // Everywhere else in the field below the transmit pulse: clutter, from
  // echoes that start on whole samples, stays far below the spots.
  std::vector<double> background;
  for (int y = 0; y < envelope.height(); ++y)
    for (int x = 0; x < envelope.width(); ++x) {
      Eigen::Vector2d const q = envelope.position(x, y);
      double const v = envelope.at(x, y);
      if (!std::isfinite(v) || std::abs(q.x()) > 17.5 || q.y() < 5.0) continue;
      bool const nearSpot = std::any_of(spots.begin(), spots.end(), [&](auto const& p) { return (q - p).norm() < 1.5; });
      if (!nearSpot) background.push_back(v);
    }
  ASSERT_FALSE(background.empty());
  auto const p95 = background.begin() + static_cast<std::ptrdiff_t>(background.size() * 95 / 100);
  std::nth_element(background.begin(), p95, background.end());
  EXPECT_LT(decibels(*p95, spot), -30.0) << "the background away from the spots";
}

TEST_F(SimulatedStreamImage, OneScattererIsOneSpotAtItsPlaceAndNothingElseShows) {
  struct Case {
    Eigen::Vector3d scatterer;  // mm
  } const cases[] = {{{0.0, 12.0, 0.0}}, {{-9.3, 24.2, 0.0}}, {{6.1, 33.5, 0.0}}};
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scatterer at " << c.scatterer.transpose());
    auto source = stream(SimulatedChannelDataStream::PhantomType::Point, c.scatterer);
    Envelope const envelope = image(*source);
    ASSERT_TRUE(envelope.valid());
    Eigen::Vector2d const p = c.scatterer.head<2>();
    Envelope::Peak const peak = envelope.peakNear(p, 1.0, 1.0);
    Eigen::Vector2d const offset = peak.position - p;
    EXPECT_TRUE(atItsPlace(offset)) << "spot " << offset.transpose() << " off";
    // The loudest pixel below the transmit pulse (5 mm) and off the spot.
    double loudest = 0.0;
    Eigen::Vector2d where = Eigen::Vector2d::Zero();
    for (int y = 0; y < envelope.height(); ++y)
      for (int x = 0; x < envelope.width(); ++x) {
        Eigen::Vector2d const q = envelope.position(x, y);
        double const v = envelope.at(x, y);
        if (std::isfinite(v) && q.y() >= 5.0 && (q - p).norm() >= 1.5 && v > loudest) {
          loudest = v;
          where = q;
        }
      }
    EXPECT_LT(decibels(loudest, peak.value), -30.0) << "loudest away from the spot at " << where.transpose();
  }
}

}  // namespace
}  // namespace Valdoran::US
