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

/// Plane waves of 5 MHz pulses of 2 cycles sampled at 40 MHz, down to 40
/// mm: `apertures` sub-apertures, each sending `angles` angles over `range`
/// radians, from `transmit` elements received on `receive` elements.
FrameParameters planeWaveRecord(int transmit, int receive, int apertures, int angles, double range) {
  FrameParameters r;
  r.eventType = 1;
  r.endDepth = kDepth;
  r.pulseFrequency = kPulseFrequency;
  r.pulseLength = 2.0;
  r.speedOfSound = kSpeedOfSound;
  r.maxTransmitAperture = transmit;
  r.maxReceiveAperture = receive;
  r.receiveSamplingFrequency = 4e7;
  r.planeWave.planeAngleRange = range;
  r.planeWave.numberApertures = apertures;
  r.planeWave.numberEventsPerAperture = angles;
  return r;
}

/// Seven plane waves over 0.5 rad from a linear array of 192 elements at
/// 0.2 mm, every element sending and receiving.
FrameAcquisition planeWaves() {
  return FrameAcquisition(Transducer::createLinear(192, 0.2), planeWaveRecord(192, 192, 1, 7, 0.5));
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

  /// The beamformed pixels at least `depth` mm deep that hold no value:
  /// NaN, which a 16-bit image holds as -32768.
  int pixelsWithoutValue(double depth) const {
    MemImage const& beamformed = *m_beamformed->get(0)->mem();
    ImageDescriptor const& d = beamformed.descriptor();
    bool const marked = d.pixelType() == PixelType::Short;
    int count = 0;
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        double const v = beamformed.valueAsDouble(x, y, 0);
        bool const deep = m_geometry->toFrame({(x + 0.5) / d.width(), (y + 0.5) / d.height()}).y() >= depth;
        if (deep && (std::isnan(v) || (marked && v == -32768.0))) ++count;
      }
    return count;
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

/// A spot lies at its scatterer when its peak is within `lateral` mm across
/// (two beamformed lines of 0.2 mm), and on the pulse along the depth: the
/// echo starts at the scatterer and lasts two cycles (0.3 mm).
bool atItsPlace(Eigen::Vector2d const& offset, double lateral = 0.4) {
  return std::abs(offset.x()) <= lateral && offset.y() >= -0.15 && offset.y() <= 0.45;
}

class SimulatedStreamImage : public Testing::SimulatedStreamTest {
 protected:
  void SetUp() override {
    Testing::SimulatedStreamTest::SetUp();
    Testing::registerPluginAlgorithms();
  }

  /// The stream's 16-bit frames of `acquisition` with its own noise and
  /// transmit pulse, the phantom `type` from `origin`.
  std::unique_ptr<SimulatedChannelDataStream> stream(SimulatedChannelDataStream::PhantomType type,
                                                     Eigen::Vector3d const& origin,
                                                     FrameAcquisition const& acquisition = planeWaves()) {
    auto made = makeStream(Testing::sequenceOf(acquisition), 0.5, PixelType::Short);
    made->setPhantomOrigin(origin);
    made->setPhantomType(type);
    return made;
  }

  /// One frame of `stream` band-pass filtered around the pulse frequency,
  /// beamformed (f-number 1.5, Hamming window, the angles compounded, scaled
  /// by `scaling` into the 16-bit range) and envelope-detected.
  Envelope image(SimulatedChannelDataStream& stream, double scaling = 1.0 / 16.0) {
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
    beamforming.setParam("outputValueScaling", scaling);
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

/// Plane waves whose transmit or receive aperture is a single element, on
/// arrays of 64 elements at 0.3 mm: one transmitting element sends its own
/// spherical wave into the half-plane in front of it, and one receiving
/// element inside a wider transmit aperture sees the strip that aperture
/// sweeps. Beamformed with the frame's own regions, the frame holds a value
/// wherever those waves reach, and the grid's scatterers under the array are
/// spots at their places.
TEST_F(SimulatedStreamImage, PlaneWavesOfSingleElementsImageTheScatterersAtTheirPlaces) {
  struct Case {
    char const* name;
    Transducer transducer;
    FrameParameters record;
    /// How far across a spot may lie from its scatterer, mm.
    double lateral;
  };
  Transducer const linear = Transducer::createLinear(64, 0.3);
  Case const cases[] = {
      {"every element alone", linear, planeWaveRecord(1, 1, 64, 1, 0.0), 0.4},
      {"one transmit and 48 receive elements, 3 angles over 0.4 rad", linear, planeWaveRecord(1, 48, 17, 3, 0.4), 0.4},
      {"convex on 20 mm, one transmit and 48 receive elements", Transducer::createConvex(64, 0.3, 20.0),
       planeWaveRecord(1, 48, 17, 1, 0.0), 0.4},
      // A point is beamformed from the receive elements of the strips that
      // hold it, 4.8 mm of them: its spot at 35 mm is some 2 mm wide.
      {"16 transmit elements and one receive element", linear, planeWaveRecord(16, 1, 49, 1, 0.0), 0.6},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = stream(SimulatedChannelDataStream::PhantomType::Grid5mm, {0.0, 10.0, 0.0},
                         FrameAcquisition(c.transducer, c.record));
    // The frames of one receive element sum few echoes per pixel: scaled as
    // those of 48, their 16-bit image would hold a few levels.
    Envelope const envelope = image(*source, c.record.maxReceiveAperture == 1 ? 2.0 : 1.0 / 16.0);
    if (!envelope.valid()) {
      ADD_FAILURE() << "no frame, or no image of it";
      continue;
    }
    // The top corners of sector and convex frames lie behind the elements
    // that send from the middle of the array, where their waves do not go.
    EXPECT_EQ(envelope.pixelsWithoutValue(2.0), 0);
    std::vector<double> magnitudes;
    for (int y = 0; y < envelope.height(); ++y)
      for (int x = 0; x < envelope.width(); ++x)
        if (double const v = envelope.at(x, y); std::isfinite(v)) magnitudes.push_back(v);
    ASSERT_FALSE(magnitudes.empty());
    std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2, magnitudes.end());
    double const median = magnitudes[magnitudes.size() / 2];
    int spots = 0;
    for (auto const& p : SimulatedChannelDataStreamInspector(*source).scatterers()) {
      if (std::abs(p.x()) > 5.0) continue;  // under the array
      Envelope::Peak const peak = envelope.peakNear(p.head<2>(), 1.0, 1.0);
      Eigen::Vector2d const offset = peak.position - p.head<2>();
      EXPECT_TRUE(atItsPlace(offset, c.lateral))
          << "scatterer at " << p.transpose() << ", spot " << offset.transpose() << " off";
      EXPECT_GT(decibels(peak.value, median), 20.0) << "scatterer at " << p.transpose() << " stands out";
      ++spots;
    }
    EXPECT_EQ(spots, 18) << "three columns of six scatterers";
  }
}

}  // namespace
}  // namespace Valdoran::US
