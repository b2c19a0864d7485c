#include "Transducer.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <fmt/format.h>

#include <cmath>

namespace Valdoran::US {
namespace {

char const* const Category = "Transducer";

bool within(double a, double b) { return std::fabs(a - b) < 1e-12; }

}  // namespace

std::vector<Eigen::Vector3d> computeElementsLinear(int numElements, double pitch) {
  std::vector<Eigen::Vector3d> positions;
  positions.reserve(static_cast<std::size_t>(numElements));
  double const x0 = pitch * ((1 - numElements) * 0.5);
  for (int i = 0; i < numElements; ++i) positions.emplace_back(x0 + i * pitch, 0.0, 0.0);
  return positions;
}

std::vector<Eigen::Vector3d> computeElementsConvex(int numElements, double pitch, double radius) {
  std::vector<Eigen::Vector3d> positions;
  positions.reserve(static_cast<std::size_t>(numElements));
  double const step = pitch / radius;
  double const theta0 = (numElements - 1) * (-step) * 0.5;
  for (int i = 0; i < numElements; ++i) {
    double const theta = i * step + theta0;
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
  if (isLinear() && other.isLinear()) return true;
  return isConvex() && other.isConvex() && within(*m_radiusCurvature, *other.m_radiusCurvature);
}

void Transducer::configure(Properties const* p) {
  if (!p) return;
  std::string type;
  int numElements = 0;
  double pitch = 0.0;
  if (!p->param("type", type) || !p->param("numberElements", numElements) || !p->param("pitch", pitch)) {
    VALDORAN_LOG(Log::Error, Category, "Incomplete properties during configure");
    return;
  }
  if (numElements < 2) {
    VALDORAN_LOG(Log::Error, Category,
                 fmt::format("Number of elements {} is too low, at least 2 elements are required.", numElements));
    return;
  }
  if (type == "linear") {
    configureLinear(numElements, pitch);
  } else if (type == "convex") {
    double radius = 0.0;
    if (!p->param("radiusCurvature", radius)) {
      VALDORAN_LOG(Log::Error, Category, "Incomplete properties during configure");
      return;
    }
    configureConvex(numElements, pitch, radius);
  } else {
    VALDORAN_LOG(Log::Error, Category, fmt::format("Unknown transducer type {} during configure", type));
  }
}

void Transducer::configuration(Properties* p) const {
  if (!p) return;
  p->setParam("numberElements", m_numElements);
  p->setParam("pitch", m_pitch);
  p->setParam("type", std::string(isConvex() ? "convex" : "linear"));
  if (m_radiusCurvature) p->setParam("radiusCurvature", *m_radiusCurvature);
}

}  // namespace Valdoran::US
