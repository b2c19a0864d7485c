/*
 * Builds and stores pulse-echo events. The three create functions share createEvent, which centres
 * transmit and receive apertures on the origin with calculateAperture and maps receive elements to
 * channels. It also picks the transmit element whose delay becomes zero, so that calculateDelays
 * gives no negative delay. delayAt holds the per-type delay formula that calculateDelays applies
 * to each transmit element. configure and configuration read and write the fields as "transmit"
 * and "receive" sub-blocks of a Properties tree.
 */
#include "PulseEchoEvent.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Valdoran::US {
namespace {

char const* const PulseEchoEventCategory = "PulseEchoEvent";

/// Number of elements from `first` to `last` inclusive; a range running
/// backwards by more than one cannot be held in a list.
std::size_t rangeLength(int first, int last) {
  // Counting in long long keeps extreme int bounds from overflowing; last = first - 1 gives 0, and
  // anything lower throws.
  long long const count = static_cast<long long>(last) - first + 1;
  if (count < 0) throw std::length_error("Element range runs backwards");
  return static_cast<std::size_t>(count);
}

/// The element of the transmit aperture that makes the delays non-negative
/// with a zero: `better(candidate, best)` decides, ties keep the lower index.
template <typename Score, typename Better>
Eigen::Vector3d pickTimeZeroPoint(std::vector<Eigen::Vector3d> const& positions, int first, int last, double start,
                                  Score score, Better better) {
  // When no element scores better than start, as with an empty aperture, the zero vector is
  // returned.
  Eigen::Vector3d chosen = Eigen::Vector3d::Zero();
  double best = start;
  for (int e = first; e <= last; ++e) {
    double const s = score(positions[e]);
    // The strict comparison keeps the lowest-index element among equal scores.
    if (better(s, best)) {
      best = s;
      chosen = positions[e];
    }
  }
  return chosen;
}

PulseEchoEvent createEvent(Transducer const& transducer, EventType type, Eigen::Vector3d const& origin,
                           Eigen::Vector3d const& fiducial, int transmitApertureSize, int receiveApertureSize) {
  PulseEchoEvent event;
  event.transmit.eventType = type;
  event.transmit.waveStart = origin;
  event.transmit.waveFiducial = fiducial;
  // value() throws std::bad_optional_access for an aperture that cannot be given.
  auto const tx = calculateAperture(transducer, origin, transmitApertureSize).value();
  auto const rx = calculateAperture(transducer, origin, receiveApertureSize).value();
  event.transmit.apertureFirst = tx.first;
  event.transmit.apertureLast = tx.second;
  event.receive.apertureFirst = rx.first;
  event.receive.apertureLast = rx.second;
  // The channel count equals the receive aperture size, so element indices wrap onto channels 0 to
  // size - 1.
  event.receive.elementToChannelMapping = calculateElementToChannelMapping(rx.first, rx.second, receiveApertureSize);

  auto const positions = transducer.elementPositions();
  double const largest = std::numeric_limits<double>::max();
  auto& z = event.transmit.timeZeroPoint;
  switch (type) {
    // Focused: the element farthest from the focal point gets zero delay and every nearer element
    // waits, so no delay is negative.
    case EventType::Focused:
      z = pickTimeZeroPoint(positions, tx.first, tx.second, 0.0, [&](auto const& p) { return (p - fiducial).norm(); },
                            [](double s, double best) { return s > best; });
      break;
    // Plane wave: the element with the smallest projection on the propagation direction is the
    // zero; for elements on the x axis and a wave steered towards +x, that is the lowest x.
    case EventType::PlaneWave:
      z = pickTimeZeroPoint(positions, tx.first, tx.second, largest, [&](auto const& p) { return p.dot(fiducial); },
                            [](double s, double best) { return s < best; });
      break;
    // Diverging wave: the element nearest the virtual source is the zero.
    case EventType::DivergingWave:
      z = pickTimeZeroPoint(positions, tx.first, tx.second, largest,
                            [&](auto const& p) { return (p - fiducial).norm(); },
                            [](double s, double best) { return s < best; });
      break;
  }
  return event;
}

}  // namespace

std::optional<std::pair<int, int>> calculateAperture(Transducer const& transducer, Eigen::Vector3d const& point,
                                                     int size) {
  if (size <= 0) {
    VALDORAN_LOG(Log::Error, PulseEchoEventCategory, "empty aperture requested");
    return std::nullopt;
  }
  auto const positions = transducer.elementPositions();
  int const count = static_cast<int>(positions.size());
  // A size covering the whole array skips the sorting; with no elements this gives (0, -1), an
  // empty aperture.
  if (size >= count) return std::make_pair(0, count - 1);
  std::vector<double> distances;
  distances.reserve(positions.size());
  // An element at no computable distance (NaN positions) counts as farthest,
  // which keeps the ordering strict.
  for (auto const& p : positions) {
    double const d = (p - point).norm();
    distances.push_back(std::isnan(d) ? std::numeric_limits<double>::infinity() : d);
  }
  std::vector<double> sorted = distances;
  std::sort(sorted.begin(), sorted.end());
  // Threshold is the size-th smallest distance. For 8 elements at x = 0 to 7 mm, a point at x =
  // 3.2 and size 3, the sorted distances begin 0.2, 0.8, 1.2, so element 2 is the first within 1.2
  // and the aperture is (2, 4).
  double const threshold = sorted[static_cast<std::size_t>(size) - 1];
  int first = 0;
  while (first < count && !(distances[first] <= threshold)) ++first;
  return std::make_pair(first, first + size - 1);
}

std::vector<int> calculateElementToChannelMapping(int first, int last, int numChannels) {
  if (numChannels == 0) throw std::invalid_argument("The number of channels must not be 0");
  std::vector<int> mapping;
  mapping.reserve(rangeLength(first, last));
  // C++ % truncates, so channels repeat every numChannels indices: elements 10 to 13 on 4 channels
  // give 2, 3, 0, 1, and a negative element gives a channel of zero or below.
  for (int e = first; e <= last; ++e) mapping.push_back(e % numChannels);
  return mapping;
}

std::vector<double> PulseEchoEvent::Transmit::calculateDelays(Transducer const& transducer) const {
  std::vector<double> delays;
  delays.reserve(rangeLength(apertureFirst, apertureLast));
  auto const positions = transducer.elementPositions();
  // Bounds are checked only for a non-empty aperture; an empty one yields no delays and then the
  // no-zero warning.
  if (apertureLast >= apertureFirst && (apertureFirst < 0 || apertureLast >= static_cast<int>(positions.size())))
    throw std::out_of_range("Transmit aperture lies outside the transducer's elements");

  for (int e = apertureFirst; e <= apertureLast; ++e)
    if (std::optional<double> const delay = delayAt(positions[e])) delays.push_back(*delay);

  // A zero delay is one within 1 ns of zero: a negative delay is no zero,
  // so both warnings can come from one call.
  bool negative = false;
  bool zero = false;
  for (double const d : delays) {
    negative = negative || d < 0.0;
    zero = zero || std::fabs(d) <= 1e-9;
  }
  if (negative)
    VALDORAN_LOG(Log::Warning, PulseEchoEventCategory, "There are negative delays, this might be unsupported by the ultrasound hardware");
  if (!zero) VALDORAN_LOG(Log::Warning, PulseEchoEventCategory, "There is no zero delay, this might lead to shift in zero time");
  return delays;
}

std::optional<double> PulseEchoEvent::Transmit::delayAt(Eigen::Vector3d const& position) const {
  double const c = speedOfSound;
  double delay = 0.0;
  switch (eventType) {
    case EventType::Focused:
      // The focus is reached from the time-zero point and from this element at the same time. With
      // the zero 20 mm from the focus, this element 19.4 mm away and c = 1.54e6 mm/s, the delay is
      // 0.6 / 1.54e6 ≈ 0.39 µs.
      delay = (timeZeroPoint - waveFiducial).norm() / c - (position - waveFiducial).norm() / c;
      break;
    case EventType::PlaneWave:
      // The extra path along the propagation direction from the time-zero point to this element,
      // in time.
      delay = (position - timeZeroPoint).dot(waveFiducial) / c;
      break;
    case EventType::DivergingWave:
      // How much longer the path from the virtual source is to this element than to the time-zero
      // point, in time.
      delay = (waveFiducial - position).norm() / c - (waveFiducial - timeZeroPoint).norm() / c;
      break;
    default:
      return std::nullopt;
  }
  // Rounding leaves tiny negative delays where the delay is zero.
  return delay > -1e-20 && delay < 0.0 ? 0.0 : delay;
}

bool PulseEchoEvent::Transmit::operator==(Transmit const& o) const {
  // Exact floating-point comparison: values differing only by rounding are unequal.
  return pulseFrequency == o.pulseFrequency && pulseLength == o.pulseLength && speedOfSound == o.speedOfSound &&
         apertureFirst == o.apertureFirst && apertureLast == o.apertureLast && timeZeroPoint == o.timeZeroPoint &&
         eventType == o.eventType && waveFiducial == o.waveFiducial;
}

bool PulseEchoEvent::Receive::operator==(Receive const& o) const {
  return apertureFirst == o.apertureFirst && apertureLast == o.apertureLast &&
         samplingFrequency == o.samplingFrequency && startTime == o.startTime && endTime == o.endTime &&
         elementToChannelMapping == o.elementToChannelMapping && demodulationFrequency == o.demodulationFrequency;
}

double PulseEchoEvent::demodulationFrequency() const {
  return receive.demodulationFrequency.value_or(transmit.pulseFrequency);
}

bool PulseEchoEvent::operator==(PulseEchoEvent const& other) const {
  return transmit == other.transmit && receive == other.receive;
}

PulseEchoEvent PulseEchoEvent::createFocused(Transducer const& transducer, Eigen::Vector3d const& origin,
                                             Eigen::Vector3d const& focalPoint, int transmitApertureSize,
                                             int receiveApertureSize) {
  return createEvent(transducer, EventType::Focused, origin, focalPoint, transmitApertureSize, receiveApertureSize);
}

PulseEchoEvent PulseEchoEvent::createPlaneWave(Transducer const& transducer, Eigen::Vector3d const& origin,
                                               double angle, int transmitApertureSize, int receiveApertureSize) {
  // Angle 0 gives the unit vector (0, 1, 0), straight down in depth; positive angles tilt it
  // towards +x.
  Eigen::Vector3d const direction(std::sin(angle), std::cos(angle), 0.0);
  return createEvent(transducer, EventType::PlaneWave, origin, direction, transmitApertureSize, receiveApertureSize);
}

PulseEchoEvent PulseEchoEvent::createDivergingWave(Transducer const& transducer, Eigen::Vector3d const& origin,
                                                   Eigen::Vector3d const& virtualSource, int transmitApertureSize,
                                                   int receiveApertureSize) {
  return createEvent(transducer, EventType::DivergingWave, origin, virtualSource, transmitApertureSize,
                     receiveApertureSize);
}

void PulseEchoEvent::configure(Properties const* p) {
  if (!p) return;
  Properties const* tx = p->subProperties("transmit");
  Properties const* rx = p->subProperties("receive");
  // Without both sub-blocks the event is left unchanged.
  if (!tx || !rx) return;
  tx->param("pulseFrequency", transmit.pulseFrequency);
  tx->param("pulseLength", transmit.pulseLength);
  tx->param("speedOfSound", transmit.speedOfSound);
  tx->param("apertureFirst", transmit.apertureFirst);
  tx->param("apertureLast", transmit.apertureLast);
  int eventType = 0;
  // The integer is cast without a range check.
  if (tx->param("eventType", eventType)) transmit.eventType = static_cast<EventType>(eventType);
  tx->param("timeZeroPoint", transmit.timeZeroPoint);
  tx->param("waveFiducial", transmit.waveFiducial);
  tx->param("waveStart", transmit.waveStart);
  rx->param("apertureFirst", receive.apertureFirst);
  rx->param("apertureLast", receive.apertureLast);
  rx->param("samplingFrequency", receive.samplingFrequency);
  rx->param("startTime", receive.startTime);
  rx->param("endTime", receive.endTime);
  rx->param("elementToChannelMapping", receive.elementToChannelMapping);
  // An absent key leaves any demodulation frequency already held in place.
  if (double frequency = 0.0; rx->param("demodulationFrequency", frequency)) receive.demodulationFrequency = frequency;
}

void PulseEchoEvent::configuration(Properties* p) const {
  if (!p) return;
  // A block written twice keeps one sub-block of each kind, so that reading
  // finds the values just written.
  p->removeSubProperties("transmit");
  p->removeSubProperties("receive");
  Properties* tx = p->addSubProperties("transmit");
  tx->setParam("pulseFrequency", transmit.pulseFrequency);
  tx->setParam("pulseLength", transmit.pulseLength);
  tx->setParam("speedOfSound", transmit.speedOfSound);
  tx->setParam("apertureFirst", transmit.apertureFirst);
  tx->setParam("apertureLast", transmit.apertureLast);
  // The event type is stored as its integer value, which configure casts back.
  tx->setParam("eventType", static_cast<int>(transmit.eventType));
  tx->setParam("timeZeroPoint", transmit.timeZeroPoint);
  tx->setParam("waveFiducial", transmit.waveFiducial);
  tx->setParam("waveStart", transmit.waveStart);
  Properties* rx = p->addSubProperties("receive");
  rx->setParam("apertureFirst", receive.apertureFirst);
  rx->setParam("apertureLast", receive.apertureLast);
  rx->setParam("samplingFrequency", receive.samplingFrequency);
  rx->setParam("startTime", receive.startTime);
  rx->setParam("endTime", receive.endTime);
  rx->setParam("elementToChannelMapping", receive.elementToChannelMapping);
  // Written only when recorded, so that the stored form of radio-frequency
  // data stays what it always was.
  if (receive.demodulationFrequency) rx->setParam("demodulationFrequency", *receive.demodulationFrequency);
}

}  // namespace Valdoran::US
