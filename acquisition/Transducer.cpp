/*
 * Checks a probe's element array against the model's bounds, stores it and turns it into element
 * positions. The create and configure functions set the three fields without checks; problem holds
 * the bounds. readStoredForm reads the stored form, runs problem on it and only then calls
 * configureLinear or configureConvex, so a refused form leaves the fields as they were.
 * tryConfigure and configure add the error log, and configuration writes the same keys back.
 * elementPositions picks the convex or linear layout by whether a radius is set, and shape builds
 * its curve through those positions.
 */
#include "Transducer.h"

#include "AcquisitionLimits.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <fmt/format.h>

#include <cmath>

namespace Valdoran::US {
namespace {

char const* const TransducerCategory = "Transducer";

// An absolute difference: pitches of 0.3 and 0.3 + 5e-13 mm are equal, 0.3 and 0.3 + 2e-12 mm are
// not. A NaN on either side makes the difference NaN, so the test is false.
bool within(double a, double b) { return std::fabs(a - b) < 1e-12; }

/// The text of a length that is not a finite number in (0, maximum] mm, or
/// in [minimum, maximum] mm when a minimum is given, or nothing.
std::optional<std::string> lengthProblem(char const* name, double value, double maximum, double minimum = 0.0) {
  // A positive minimum closes the lower end (value >= minimum); without one the check is value >
  // 0, so a length of 0 is refused. NaN fails both comparisons and isfinite, so it always yields a
  // message.
  bool const aboveMinimum = minimum > 0.0 ? value >= minimum : value > 0.0;
  if (std::isfinite(value) && aboveMinimum && value <= maximum) return std::nullopt;
  // The interval in the message follows the check above: [minimum, maximum] when a minimum
  // applies, (0, maximum] otherwise.
  if (minimum > 0.0)
    return fmt::format("{} {} mm is invalid: it must be a finite number in [{}, {}] mm.", name, value, minimum, maximum);
  return fmt::format("{} {} mm is invalid: it must be a finite number in (0, {}] mm.", name, value, maximum);
}

/// An array of fewer than 2 elements has no extent to image across (its
/// frame would have no width), and its stored form cannot be read back.
std::optional<std::string> tooFewElements(int numElements) {
  if (numElements >= 2) return std::nullopt;
  return fmt::format("Number of elements {} is too low, at least 2 elements are required.", numElements);
}

}  // namespace

std::vector<Eigen::Vector3d> computeElementsLinear(int numElements, double pitch) {
  std::vector<Eigen::Vector3d> positions;
  positions.reserve(static_cast<std::size_t>(numElements));
  // Centres the array on x = 0. For 4 elements at pitch 0.3, x0 = 0.3 * -1.5 = -0.45, and the
  // positions are -0.45, -0.15, 0.15 and 0.45.
  double const x0 = pitch * ((1 - numElements) * 0.5);
  for (int i = 0; i < numElements; ++i) positions.emplace_back(x0 + i * pitch, 0.0, 0.0);
  return positions;
}

std::vector<Eigen::Vector3d> computeElementsConvex(int numElements, double pitch, double radius) {
  std::vector<Eigen::Vector3d> positions;
  positions.reserve(static_cast<std::size_t>(numElements));
  // The angle between neighbours in radians, arc length over radius. theta0 places the middle of
  // the array at angle 0.
  double const step = pitch / radius;
  double const theta0 = (numElements - 1) * (-step) * 0.5;
  for (int i = 0; i < numElements; ++i) {
    double const theta = i * step + theta0;
    // Angle 0 maps to (0, 0) because radius is subtracted from y. Other elements bend toward
    // negative y: radius 50 and theta 0.1 give y = 50 cos 0.1 - 50 ≈ -0.25.
    positions.emplace_back(radius * std::sin(theta), radius * std::cos(theta) - radius, 0.0);
  }
  return positions;
}

Transducer Transducer::createLinear(int numElements, double pitch) {
  Transducer t;
  t.configureLinear(numElements, pitch);
  return t;
}

Transducer Transducer::createConvex(int numElements, double pitch, double radiusCurvature) {
  Transducer t;
  t.configureConvex(numElements, pitch, radiusCurvature);
  return t;
}

void Transducer::configureLinear(int numElements, double pitch) {
  m_numElements = numElements;
  m_pitch = pitch;
  m_radiusCurvature.reset();
}

void Transducer::configureConvex(int numElements, double pitch, double radiusCurvature) {
  m_numElements = numElements;
  m_pitch = pitch;
  m_radiusCurvature = radiusCurvature;
}

std::vector<Eigen::Vector3d> Transducer::elementPositions() const {
  if (m_radiusCurvature) return computeElementsConvex(m_numElements, m_pitch, *m_radiusCurvature);
  return computeElementsLinear(m_numElements, m_pitch);
}

Spline Transducer::shape() const { return Spline(elementPositions()); }

bool Transducer::operator==(Transducer const& other) const {
  if (m_numElements != other.m_numElements) return false;
  if (!within(m_pitch, other.m_pitch)) return false;
  // Two linear arrays need no further check. A linear and a convex array fall through to the next
  // line, where both isConvex tests must hold, so they compare unequal.
  if (isLinear() && other.isLinear()) return true;
  return isConvex() && other.isConvex() && within(*m_radiusCurvature, *other.m_radiusCurvature);
}

std::optional<std::string> Transducer::problem(int numElements, double pitch, std::optional<double> radiusCurvature) {
  // The checks run in order: low count, high count, pitch, radius, arc. Only the first failure's
  // message is returned.
  if (auto countProblem = tooFewElements(numElements)) return countProblem;
  if (numElements > AcquisitionLimits::MaximumElements)
    return fmt::format("Number of elements {} is too high, at most {} elements are supported.", numElements,
                       AcquisitionLimits::MaximumElements);
  if (auto pitchProblem = lengthProblem("Pitch", pitch, AcquisitionLimits::MaximumPitch, AcquisitionLimits::MinimumPitch))
    return pitchProblem;
  // A linear array has no radius or arc to check.
  if (!radiusCurvature) return std::nullopt;
  if (auto radiusProblem = lengthProblem("Radius of curvature", *radiusCurvature, AcquisitionLimits::MaximumRadius))
    return radiusProblem;
  // The angle the array spans: (n - 1) gaps of one pitch along the arc, over the radius. For 128
  // elements at 0.3 mm on a 40 mm radius this is 127 * 0.3 / 40 = 0.9525 rad.
  double const arc = (numElements - 1) * pitch / *radiusCurvature;
  if (arc > AcquisitionLimits::MaximumArc)
    return fmt::format("Arc {} rad of {} elements at pitch {} mm on a radius of curvature of {} mm is invalid: it must "
                       "be at most one turn, {} rad.",
                       arc, numElements, pitch, *radiusCurvature, AcquisitionLimits::MaximumArc);
  return std::nullopt;
}

void Transducer::configure(Properties const* p) { tryConfigure(p); }

bool Transducer::tryConfigure(Properties const* p) {
  // No properties counts as taken and changes nothing.
  if (!p) return true;
  auto const reason = readStoredForm(*p);
  if (reason) VALDORAN_LOG(Log::Error, TransducerCategory, *reason);
  return !reason;
}

std::optional<std::string> Transducer::readStoredForm(Properties const& p) {
  std::string type;
  int numElements = 0;
  double pitch = 0.0;
  // All three keys must be readable before any value is checked; one missing key refuses the whole
  // form.
  if (!p.param("type", type) || !p.param("numberElements", numElements) || !p.param("pitch", pitch))
    return std::string("Incomplete properties during configure");
  // Checked before the type, so a form with too few elements reports that even when its type is
  // unknown.
  if (auto countProblem = tooFewElements(numElements)) return countProblem;
  std::optional<double> radius;
  // Only "convex" needs the extra key. Any type other than "convex" or "linear" is refused.
  if (type == "convex") {
    double value = 0.0;
    if (!p.param("radiusCurvature", value)) return std::string("Incomplete properties during configure");
    radius = value;
  } else if (type != "linear") {
    return fmt::format("Unknown transducer type {} during configure", type);
  }
  if (auto const reason = problem(numElements, pitch, radius)) return reason;
  // The fields change only after every check above has passed.
  if (radius)
    configureConvex(numElements, pitch, *radius);
  else
    configureLinear(numElements, pitch);
  return std::nullopt;
}

void Transducer::configuration(Properties* p) const {
  if (!p) return;
  p->setParam("numberElements", m_numElements);
  p->setParam("pitch", m_pitch);
  // The type follows isConvex, and the radius is written only when one is set, matching the keys
  // readStoredForm expects.
  p->setParam("type", std::string(isConvex() ? "convex" : "linear"));
  if (m_radiusCurvature) p->setParam("radiusCurvature", *m_radiusCurvature);
}

}  // namespace Valdoran::US
