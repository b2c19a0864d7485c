// Generation of a frame acquisition from its frame parameters: events,
// regions of interest, frame geometry, ultrasound metadata and the common
// receive end time.

#include "AcquisitionLimits.h"
#include "DivergingRegion.h"
#include "FarthestElement.h"
#include "FrameAcquisition.h"
#include "RegionLineSearch.h"
#include "TransmitTransitTime.h"

#include "host/core/Log.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryConvexSteered.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometrySector.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Valdoran::US {
namespace {

char const* const FrameGenerationCategory = "FrameAcquisition";

double degrees(double radians) { return radians * 180.0 / M_PI; }

Eigen::Vector2d xy(Eigen::Vector3d const& v) { return {v.x(), v.y()}; }

/// `v` scaled to unit length when it has a length; otherwise as it is.
Eigen::Vector2d unit(Eigen::Vector2d const& v) { return v.squaredNorm() > 0.0 ? Eigen::Vector2d(v.normalized()) : v; }

/// Samples per line: the value rounded up, as an int; values that are not a
/// number count as 0 and values beyond the int range are clamped.
int sampleCount(double value) {
  double const up = std::ceil(value);
  if (std::isnan(up) || up <= 0.0) return 0;
  if (up >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(up);
}

Eigen::Vector3d xyz(Eigen::Vector2d const& q) { return {q.x(), q.y(), 0.0}; }

/// The bits of a polygon's vertices: polygons with the same bits include the
/// same points.
std::vector<std::uint64_t> bitsOf(Geometry::Polygon2D const& polygon) {
  std::vector<std::uint64_t> bits;
  for (auto const& p : polygon.points()) {
    for (double c : {p.x(), p.y()}) {
      std::uint64_t b = 0;
      std::memcpy(&b, &c, sizeof b);
      bits.push_back(b);
    }
  }
  return bits;
}

/// Time from the event's time zero until the echo from p reaches the last
/// element, `farthest` away from p; `elements` the transducer's element
/// positions.
double echoTime(Eigen::Vector3d const& p, PulseEchoEvent const& event, std::vector<Eigen::Vector3d> const& elements,
                double farthest) {
  return transmitTransitTime(p, event, elements) + farthest / event.transmit.speedOfSound;
}

/// The direction from the array into the medium at `p`: away from the
/// centre of curvature of a convex array, +y on a linear array (no centre).
Eigen::Vector2d outwardAt(Eigen::Vector2d const& p, std::optional<Eigen::Vector2d> const& centre) {
  return centre ? unit(p - *centre) : Eigen::Vector2d(0.0, 1.0);
}

/// The first and last of the elements that both send and receive `e`.
std::pair<int, int> sharedAperture(PulseEchoEvent const& e) {
  return {std::max(e.transmit.apertureFirst, e.receive.apertureFirst),
          std::min(e.transmit.apertureLast, e.receive.apertureLast)};
}

/// The region of a plane-wave event `e`: the strip that its shared elements
/// a .. b sweep along its unit direction u, down to `height` below them,
/// (a, a + t u, b + t u, b) with t = height / u.y. One shared element sweeps
/// a line without area, where the wave reaches more:
/// - one transmitting element sends its own spherical wave, which reaches
///   the half-plane in front of it (cut at `frame`);
/// - one receiving element inside a wider transmit sees the plane wave that
///   the transmit aperture sends: the strip is that aperture's.
Geometry::Polygon2D planeWaveRegion(PulseEchoEvent const& e, std::vector<Eigen::Vector3d> const& positions,
                                    std::optional<Eigen::Vector2d> const& centre, double height,
                                    Eigen::AlignedBox2d const& frame) {
  if (auto const element = singleTransmittingElement(e, positions)) {
    Eigen::Vector2d const p = xy(element->position);
    return elementWaveRegion(p, outwardAt(p, centre), frame);
  }
  auto [a, b] = sharedAperture(e);
  if (a == b) {
    a = e.transmit.apertureFirst;
    b = e.transmit.apertureLast;
  }
  Eigen::Vector2d const pA = xy(positions[a]);
  Eigen::Vector2d const pB = xy(positions[b]);
  Eigen::Vector2d const u = unit(xy(e.transmit.waveFiducial));
  double const t = height / u.y();
  return Geometry::Polygon2D({pA, pA + t * u, pB + t * u, pB});
}

/// The region of a diverging-wave event `e` beyond its shared elements
/// (`divergingRegion`).
Geometry::Polygon2D divergingWaveRegion(PulseEchoEvent const& e, std::vector<Eigen::Vector3d> const& positions,
                                        std::optional<Eigen::Vector2d> const& centre, double height,
                                        Eigen::AlignedBox2d const& frame) {
  auto const [a, b] = sharedAperture(e);
  Eigen::Vector2d const pA = xy(positions[a]);
  Eigen::Vector2d const pB = xy(positions[b]);
  return divergingRegion(pA, pB, xy(e.transmit.waveFiducial), outwardAt((pA + pB) / 2, centre), height, frame);
}

using namespace AcquisitionLimits;

/// "name value unit is not a finite number in [low, high] unit" (the lower
/// bracket by openness) for a value outside that range, or nothing.
std::optional<std::string> outside(char const* name, double value, double low, double high, char const* unit,
                                   bool lowOpen = false) {
  bool const inside = std::isfinite(value) && (lowOpen ? value > low : value >= low) && value <= high;
  if (inside) return std::nullopt;
  return fmt::format("{} {}{} is not a finite number in {}{}, {}]{}", name, value, unit, lowOpen ? "(" : "[", low, high,
                     unit);
}

/// The same for an angle that must lie strictly between -limit and limit.
std::optional<std::string> angleOutside(char const* name, double value, double limit) {
  if (std::fabs(value) < limit) return std::nullopt;
  return fmt::format("{} {} rad is not a finite number in ({}, {}) rad", name, value, -limit, limit);
}

std::optional<std::string> countOutside(char const* name, long long value, long long low, long long high) {
  if (value >= low && value <= high) return std::nullopt;
  return fmt::format("{} {} lies outside [{}, {}]", name, value, low, high);
}

/// The first problem of several checks, or nothing.
std::optional<std::string> first(std::initializer_list<std::optional<std::string>> problems) {
  for (auto const& problem : problems)
    if (problem) return problem;
  return std::nullopt;
}

/// Samples per scan line of the metadata, as the generation computes them.
double samplesPerLine(FrameParameters const& r) { return std::ceil(3.0 * r.endDepth * r.pulseFrequency / r.speedOfSound); }

/// The values every event type uses, and the samples per line they give.
std::optional<std::string> commonProblem(FrameParameters const& r) {
  if (auto problem = first({
          outside("endDepth", r.endDepth, 0.0, MaximumDepth, " mm", true),
          outside("pulseFrequency", r.pulseFrequency, MinimumPulseFrequency, MaximumPulseFrequency, " Hz"),
          outside("pulseLength", r.pulseLength, 0.0, MaximumPulseLength, " cycles", true),
          outside("speedOfSound", r.speedOfSound, MinimumSpeedOfSound, MaximumSpeedOfSound, " mm/s"),
          r.receiveSamplingFrequency == 0.0 ? std::nullopt
                                            : outside("receiveSamplingFrequency", r.receiveSamplingFrequency,
                                                      MinimumSamplingFrequency, MaximumSamplingFrequency, " Hz"),
          countOutside("maxTransmitAperture", r.maxTransmitAperture, 1, MaximumElements),
          countOutside("maxReceiveAperture", r.maxReceiveAperture, 1, MaximumElements),
      }))
    return problem;
  double const samples = samplesPerLine(r);
  if (samples < MinimumSamplesPerLine || samples > MaximumSamplesPerLine)
    return fmt::format("{} samples per scan line (3 x endDepth x pulseFrequency / speedOfSound) lie outside [{}, {}]",
                       samples, MinimumSamplesPerLine, MaximumSamplesPerLine);
  return std::nullopt;
}

std::optional<std::string> focusedProblem(FrameParameters::Focused const& f) {
  return first({
      outside("focalDepth", f.focalDepth, 0.0, MaximumDepth, " mm", true),
      angleOutside("steeringAngle", f.steeringAngle, MaximumSteeringAngle),
      countOutside("numberFocusedBeamsTotal", f.numberFocusedBeamsTotal, 1, MaximumEvents),
  });
}

/// Plane-wave (1) and diverging-wave (2) records on an array of `elements`.
std::optional<std::string> ultrafastProblem(FrameParameters const& r, int elements) {
  bool const plane = r.eventType == 1;
  int const apertures = plane ? r.planeWave.numberApertures : r.divergingWave.numberApertures;
  int const perAperture = plane ? r.planeWave.numberEventsPerAperture : r.divergingWave.numberEventsPerAperture;
  double const range = plane ? r.planeWave.planeAngleRange : r.divergingWave.steeringAngleRange;
  if (auto problem = first({
          countOutside("numberApertures", apertures, 1, MaximumEvents),
          countOutside("numberEventsPerAperture", perAperture, 1, MaximumEvents),
          countOutside("numberApertures x numberEventsPerAperture", static_cast<long long>(apertures) * perAperture, 1,
                       MaximumEvents),
      }))
    return problem;
  // Plane waves span [-range / 2, range / 2]; a diverging range may be given
  // either way round, its frame is that of its magnitude.
  if (plane && !(range >= 0.0 && range < MaximumAngleRange))
    return fmt::format("planeAngleRange {} rad is not a finite number in [0, {}) rad", range, MaximumAngleRange);
  if (!plane) {
    if (auto problem = first({
            angleOutside("steeringAngleRange", range, MaximumAngleRange),
            outside("virtualSourceDistance", r.divergingWave.virtualSourceDistance, 0.0, MaximumDepth, " mm"),
        }))
      return problem;
  }
  int const aperture = std::max(r.maxTransmitAperture, r.maxReceiveAperture);
  if (aperture > elements)
    return "an aperture of " + std::to_string(aperture) + " elements exceeds the transducer's " +
           std::to_string(elements) + " elements";
  // The end-time search tests every sample of every line for every event.
  double const samples = samplesPerLine(r);
  double const search = static_cast<double>(apertures) * perAperture * (2.0 * elements - 1.0) * samples;
  if (search > MaximumEndTimeSearch)
    return fmt::format("{} events x {} scan lines x {} samples per line need {} end-time tests, more than {}",
                       apertures * perAperture, 2 * elements - 1, samples, search, MaximumEndTimeSearch);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FrameAcquisition::frameParametersProblem(FrameParameters const& r,
                                                                     Transducer const& transducer) {
  if (r.eventType < 0 || r.eventType > 2) return std::nullopt;  // the dispatch reports unknown types itself
  int const elements = transducer.numElements();
  if (auto problem = Transducer::problem(elements, transducer.pitch(), transducer.radiusCurvature()))
    return "the transducer: " + *problem;
  if (auto problem = commonProblem(r)) return problem;
  return r.eventType == 0 ? focusedProblem(r.focused) : ultrafastProblem(r, elements);
}

bool FrameAcquisition::canGenerate(FrameParameters const& parameters) const {
  auto const problem = frameParametersProblem(parameters, m_transducer);
  if (problem) VALDORAN_LOG(Log::Error, FrameGenerationCategory, "Invalid frame parameters: " << *problem);
  return !problem;
}

void FrameAcquisition::calculateFromFrameParameters() {
  FrameParameters const& r = m_frameParameters.value();
  switch (r.eventType) {
    case 0: calculateFocused(); break;
    case 1: calculatePlaneWave(); break;
    case 2: calculateDivergingWave(); break;
    default: VALDORAN_LOG(Log::Error, FrameGenerationCategory, "Unknown eventType value " << r.eventType << " during configure");
  }
}

void FrameAcquisition::fillEventHighlevelParameters(PulseEchoEvent& event, FrameParameters const& p) const {
  event.transmit.pulseFrequency = p.pulseFrequency;
  event.transmit.pulseLength = p.pulseLength;
  event.transmit.speedOfSound = p.speedOfSound;
  event.receive.startTime = 0.0;
  event.receive.samplingFrequency = p.receiveSamplingFrequency;
  double const lateral = m_transducer.pitch() * p.maxReceiveAperture;
  event.receive.endTime =
      1.02 * (std::sqrt(lateral * lateral + p.endDepth * p.endDepth) + p.endDepth) / event.transmit.speedOfSound;
}

void FrameAcquisition::calculateFocused() {
  FrameParameters const r = m_frameParameters.value();
  if (!canGenerate(r)) return;
  int const n = r.focused.numberFocusedBeamsTotal;

  // Beam origins spread evenly along the array surface; a single beam starts
  // at its middle.
  std::vector<Eigen::Vector3d> origins;
  m_transducer.shape().getUniformSamples(n == 1 ? 3 : n, origins, 1e-10);
  if (n == 1) origins = {origins[1]};

  // On a convex array the beams follow the surface normal plus the steering;
  // a single beam points along the steering angle, as its geometry's one line does.
  std::vector<double> angles(static_cast<std::size_t>(n), r.focused.steeringAngle);
  if (m_transducer.isConvex() && n >= 2) {
    double const span = m_transducer.pitch() * (m_transducer.numElements() - 1) / *m_transducer.radiusCurvature();
    for (int i = 0; i < n; ++i) angles[i] = r.focused.steeringAngle - span / 2 + i * span / (n - 1);
  }

  std::vector<PulseEchoEvent> events;
  events.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Eigen::Vector3d const& o = origins[i];
    double const a = angles[i];
    Eigen::Vector3d const focus(o.x() + r.focused.focalDepth * std::sin(a), o.y() + r.focused.focalDepth * std::cos(a),
                                o.z());
    events.push_back(PulseEchoEvent::createFocused(m_transducer, o, focus, r.maxTransmitAperture, r.maxReceiveAperture));
    fillEventHighlevelParameters(events.back(), r);
  }
  m_events = std::move(events);
  calculateFocusedMetadata();
  fillEndTimeFocused();
}

void FrameAcquisition::calculatePlaneWave() { calculateUltrafast(EventType::PlaneWave); }

void FrameAcquisition::calculateDivergingWave() { calculateUltrafast(EventType::DivergingWave); }

void FrameAcquisition::calculateUltrafast(EventType type) {
  FrameParameters const r = m_frameParameters.value();
  if (!canGenerate(r)) return;
  bool const plane = type == EventType::PlaneWave;
  int const K = plane ? r.planeWave.numberApertures : r.divergingWave.numberApertures;
  int const M = plane ? r.planeWave.numberEventsPerAperture : r.divergingWave.numberEventsPerAperture;
  double const range = plane ? r.planeWave.planeAngleRange : r.divergingWave.steeringAngleRange;
  int const N = m_transducer.numElements();
  // 1 <= A <= N (checked with the record): the centres read elements f and f + A - 1.
  int const A = std::max(r.maxTransmitAperture, r.maxReceiveAperture);

  // Sub-apertures of A elements spread evenly from the first A to the last A.
  auto const positions = m_transducer.elementPositions();
  double const step = K == 1 ? 0.0 : static_cast<double>(N - A) / (K - 1);
  std::vector<Eigen::Vector3d> centres;
  for (int k = 0; k < K; ++k) {
    int const f = static_cast<int>(std::round(k * step));
    centres.push_back((positions[f] + positions[f + A - 1]) / 2);
  }

  std::vector<PulseEchoEvent> events;
  events.reserve(static_cast<std::size_t>(K) * static_cast<std::size_t>(M));
  for (int k = 0; k < K; ++k) {
    Eigen::Vector3d const& c = centres[k];
    for (int j = 0; j < M; ++j) {
      double const angle = j * range / std::max(M - 1, 1) - range / 2;
      if (plane) {
        events.push_back(PulseEchoEvent::createPlaneWave(m_transducer, c, angle, r.maxTransmitAperture,
                                                         r.maxReceiveAperture));
      } else {
        double const d = r.divergingWave.virtualSourceDistance;
        Eigen::Vector3d const source(c.x() - d * std::sin(angle), c.y() - d * std::cos(angle), c.z());
        events.push_back(PulseEchoEvent::createDivergingWave(m_transducer, c, source, r.maxTransmitAperture,
                                                             r.maxReceiveAperture));
      }
      fillEventHighlevelParameters(events.back(), r);
    }
  }
  m_events = std::move(events);
  if (plane) calculatePlaneWaveMetadata();
  else calculateDivergingWaveMetadata();
  fillEndTimeUltrafast();
}

void FrameAcquisition::setGeneratedMetadata(FrameParameters const& r, double focalDepth, int numScanlines) {
  double const wavelength = r.speedOfSound / r.pulseFrequency;
  auto& m = *m_ultrasoundMetadata;
  m.setImagingMode(UltrasoundMetadata::ChannelDataImaging);
  m.setScanConverted(false);
  m.setDepthRange(0.0, r.endDepth);
  m.setFocalDepth(focalDepth);
  m.setNumScanlines(numScanlines);
  m.setSamplesPerScanline(sampleCount(3.0 * (m.depthRange()[1] - m.depthRange()[0]) / wavelength));
  m.setTransmitFrequency(r.pulseFrequency);
  m.setSpeedOfSound(r.speedOfSound);
}

void FrameAcquisition::calculateFocusedMetadata() {
  FrameParameters const& r = m_frameParameters.value();
  int const n = static_cast<int>(m_events.size());
  std::unique_ptr<FrameGeometry> geometry;

  if (m_transducer.isLinear()) {
    // Width: n lines at the spacing of the outermost beam origins.
    double distance = 0.0;
    if (n > 0) {
      auto byX = [](PulseEchoEvent const& a, PulseEchoEvent const& b) {
        return a.transmit.waveStart.x() < b.transmit.waveStart.x();
      };
      auto const [left, right] = std::minmax_element(m_events.begin(), m_events.end(), byX);
      distance = (xy(right->transmit.waveStart) - xy(left->transmit.waveStart)).norm();
    }
    double const spacing = n - 1 >= 1 ? distance / (n - 1) : distance;
    auto linear = std::make_unique<FrameGeometryLinear>(CoordinateSystem::Image);
    linear->setWidth(std::max(1.0, n * spacing));
    linear->setSteeringAngle(degrees(r.focused.steeringAngle));
    linear->setDepth(std::cos(r.focused.steeringAngle) * r.endDepth);
    geometry = std::move(linear);
  } else {
    auto convex = std::make_unique<FrameGeometryConvexSteered>(CoordinateSystem::Image);
    convex->setShortRadius(*m_transducer.radiusCurvature());
    Eigen::Vector2d const apex = convex->apex();
    double smallest = 0.0;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
      Eigen::Vector2d const u = unit(xy(m_events[i].transmit.waveStart) - apex);
      double const angle = std::atan2(u.x(), u.y());
      smallest = i == 0 ? angle : std::min(smallest, angle);
      largest = i == 0 ? angle : std::max(largest, angle);
    }
    double opening = 0.5 * n * (largest - smallest);
    if (n - 1 >= 1) opening /= (n - 1);
    convex->setOpeningAngle(degrees(opening));
    convex->setSteeringAngle(degrees(r.focused.steeringAngle));
    convex->setDepth(r.endDepth);
    geometry = std::move(convex);
  }

  // One scan line per event, from its origin towards its focus.
  auto rois = std::make_unique<BeamformingRois>();
  for (auto const& e : m_events) {
    Eigen::Vector2d const w = xy(e.transmit.waveStart);
    Eigen::Vector2d const direction = unit(xy(e.transmit.waveFiducial) - w);
    rois->add(Geometry::Polygon2D({w, w + r.endDepth * direction}));
  }
  m_rois = std::move(rois);
  setGeneratedMetadata(r, r.focused.focalDepth, r.focused.numberFocusedBeamsTotal);
  m_frameGeometry->setFrameGeometry(std::move(geometry));
}

void FrameAcquisition::calculatePlaneWaveMetadata() {
  calculateUltrafastMetadata(m_frameParameters.value().planeWave.planeAngleRange);
}

void FrameAcquisition::calculateDivergingWaveMetadata() {
  // A negative range steers the same angles in the opposite order: its frame
  // is that of the range's magnitude (not a sector of negative radius).
  calculateUltrafastMetadata(std::fabs(m_frameParameters.value().divergingWave.steeringAngleRange));
}

void FrameAcquisition::calculateUltrafastMetadata(double angleRange) {
  FrameParameters const& r = m_frameParameters.value();
  int const N = m_transducer.numElements();
  double const length = m_transducer.pitch() * (N - 1);
  std::unique_ptr<FrameGeometry> geometry;

  if (m_transducer.isLinear()) {
    // A sector whose edges pass through the array's ends, from an apex r
    // behind it; nearly parallel edges give a linear frame instead.
    double const apexDistance = (length / 2) / std::tan(angleRange / 2);
    if (apexDistance > 1000.0) {
      auto linear = std::make_unique<FrameGeometryLinear>(CoordinateSystem::Image);
      linear->setWidth(length);
      geometry = std::move(linear);
    } else {
      auto sector = std::make_unique<FrameGeometrySector>(CoordinateSystem::Image);
      sector->setOpeningAngle(180.0 * angleRange / M_PI * 0.5);
      sector->setShortRadius(apexDistance);
      sector->setLongRadius(apexDistance + r.endDepth);
      sector->setBottomCurvature(1.0);
      geometry = std::move(sector);
    }
  } else {
    double const radius = *m_transducer.radiusCurvature();
    auto convex = std::make_unique<FrameGeometryConvex>(CoordinateSystem::Image);
    convex->setOpeningAngle(degrees(0.5 * length / radius));
    convex->setShortRadius(radius);
    geometry = std::move(convex);
  }
  geometry->setDepth(r.endDepth);
  Geometry::AlignedBox const bounds = geometry->bounds();
  double const h = bounds.height();
  // The box that cuts the regions of diverging waves and single elements
  // reaches a little beyond the frame, so that no frame point lies on a cut.
  Eigen::Vector2d const offset = geometry->offset();
  double const margin = 0.01 * std::max(bounds.width(), h);
  Eigen::AlignedBox2d const frame(xy(bounds.min()) - offset - Eigen::Vector2d::Constant(margin),
                                  xy(bounds.max()) - offset + Eigen::Vector2d::Constant(margin));
  // The medium lies away from a convex array's centre of curvature.
  std::optional<Eigen::Vector2d> const centre =
      m_transducer.isConvex() ? std::optional<Eigen::Vector2d>({0.0, -*m_transducer.radiusCurvature()}) : std::nullopt;

  // Per event the region that its wave reaches beyond the elements that both
  // send and receive it.
  auto const positions = m_transducer.elementPositions();
  auto rois = std::make_unique<BeamformingRois>();
  for (auto const& e : m_events)
    rois->add(e.transmit.eventType == EventType::PlaneWave ? planeWaveRegion(e, positions, centre, h, frame)
                                                           : divergingWaveRegion(e, positions, centre, h, frame));
  m_rois = std::move(rois);
  setGeneratedMetadata(r, 0.0, 2 * N - 1);
  m_frameGeometry->setFrameGeometry(std::move(geometry));
}

void FrameAcquisition::fillEndTimeFocused() {
  int const n = static_cast<int>(m_events.size());
  FrameGeometry const* geometry = m_frameGeometry->frameGeometry();
  if (n == 0 || !geometry) return;
  auto const positions = m_transducer.elementPositions();
  FarthestElement const elements(positions);
  double latest = 0.0;
  for (int i = 0; i < n; ++i) {
    PulseEchoEvent const& e = m_events[i];
    // A single line has no lateral position; its event keeps its own estimate.
    if (n > 1) {
      Eigen::Vector2d const bottom = geometry->toFrame({static_cast<double>(i) / (n - 1), 1.0});
      latest = std::fmax(latest, echoTime(xyz(bottom), e, positions, elements.distance(xyz(bottom))));
    }
    latest = std::fmax(latest, e.receive.endTime);
  }
  for (auto& e : m_events) e.receive.endTime = latest;
}

void FrameAcquisition::fillEndTimeUltrafast() {
  FrameGeometry const* geometry = m_frameGeometry->frameGeometry();
  if (!geometry || m_events.empty()) return;
  int const lines = m_ultrasoundMetadata->numScanlines();
  int const samples = m_ultrasoundMetadata->samplesPerScanline();
  auto const positions = m_transducer.elementPositions();
  FarthestElement const elements(positions);
  int const count = static_cast<int>(m_events.size());
  // Regions are fetched here, where a missing one can throw, not inside the
  // parallel region. Events with the same region (sub-apertures that start
  // on the same element, at the same angle) have the same deepest rows: each
  // region is searched once, for all of its events.
  if (!m_rois) throw std::invalid_argument("Index out of range");
  std::vector<RegionLineSearch> regions;
  std::vector<std::vector<int>> eventsOf;
  std::map<std::vector<std::uint64_t>, int> known;
  for (int i = 0; i < count; ++i) {
    Geometry::Polygon2D const& roi = m_rois->roi(i);
    auto const [entry, added] = known.emplace(bitsOf(roi), static_cast<int>(regions.size()));
    if (added) {
      regions.emplace_back(roi);
      eventsOf.emplace_back();
    }
    eventsOf[entry->second].push_back(i);
  }

  // The ends of every line, shared by all regions.
  auto const point = [&](int x, int y) {
    return geometry->toFrame({static_cast<double>(x) / (lines - 1), static_cast<double>(y) / (samples - 1)});
  };
  std::vector<Eigen::Vector2d> firsts;
  std::vector<Eigen::Vector2d> lasts;
  for (int x = 0; x < lines; ++x) {
    firsts.push_back(point(x, 0));
    lasts.push_back(point(x, samples - 1));
  }

  double latest = 0.0;
  int const distinct = static_cast<int>(regions.size());
#pragma omp parallel reduction(max : latest)
  {
    // The deepest row and point of each line in the region at hand, and the
    // farthest-element distance of the row last measured on each line: the
    // regions of neighbouring events mostly end on the same row.
    std::vector<std::optional<std::pair<int, Eigen::Vector2d>>> deepest(static_cast<std::size_t>(lines));
    std::vector<std::pair<int, double>> measured(static_cast<std::size_t>(lines), {-1, 0.0});
    // Regions differ widely in cost (a line running beside an edge tests its
    // rows one by one): they are handed out a few neighbours at a time.
#pragma omp for schedule(dynamic, 4)
    for (int r = 0; r < distinct; ++r) {
      for (int x = 0; x < lines; ++x) {
        deepest[x] = regions[r].deepest(samples, firsts[x], lasts[x], [&](int y) { return point(x, y); });
        if (!deepest[x]) continue;
        auto& [row, farthest] = measured[x];
        if (row != deepest[x]->first) {
          row = deepest[x]->first;
          farthest = elements.distance(xyz(deepest[x]->second));
        }
      }
      for (int i : eventsOf[r]) {
        for (int x = 0; x < lines; ++x) {
          if (!deepest[x]) continue;
          double const t = echoTime(xyz(deepest[x]->second), m_events[i], positions, measured[x].second);
          if (t > latest) latest = t;
        }
      }
    }
  }
  for (auto& e : m_events) e.receive.endTime = latest;
}

}  // namespace Valdoran::US
