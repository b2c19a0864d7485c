/*
 * Keeps one polygon per pulse-echo event and reads and writes them in the "rois" stored form.
 * readStoredForm checks the region count against the frame's events when it is given one,
 * validates each block through pointsProblem, and replaces the held regions only after every block
 * is taken. configure turns a refusal into an exception, and configuration writes the regions back
 * one sub-block each.
 */
#include "BeamformingRois.h"

#include "host/core/Properties.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace Valdoran::US {
namespace {

/// Reads the vertices of one stored region into `points`, or tells why they
/// make no region: a vertex that is not finite leaves the outline undefined,
/// and a single vertex is neither a line nor an area.
std::optional<std::string> pointsProblem(Properties const& block, std::vector<Eigen::Vector2d>& points) {
  // Each return states only the problem; readStoredForm prefixes it with the region's index.
  if (!block.param("points", points)) return std::string("\"points\" is missing or not a list of 2-D vectors");
  // Zero vertices pass, as do two (a scan line) and three or more.
  if (points.size() == 1)
    return std::string("a single vertex is neither a scan line (2 vertices) nor a region (3 or more)");
  for (std::size_t k = 0; k < points.size(); ++k)
    if (!points[k].allFinite())
      return fmt::format("vertex {} ({}, {}) is not finite", k, points[k].x(), points[k].y());
  return std::nullopt;
}

}  // namespace

BeamformingRois::BeamformingRois(BeamformingRois&& other) noexcept
    : DataComponent<BeamformingRois>(other), m_rois(std::move(other.m_rois)) {
  other.m_rois.clear();
}

BeamformingRois& BeamformingRois::operator=(BeamformingRois&& other) noexcept {
  if (this != &other) {
    DataComponent<BeamformingRois>::operator=(other);
    m_rois = std::move(other.m_rois);
    other.m_rois.clear();
  }
  return *this;
}

Geometry::Polygon2D const& BeamformingRois::roi(int i) const {
  // Throws std::invalid_argument rather than std::out_of_range; a sequence's
  // effectiveFrameAcquisition lets this through when a region list is short.
  if (i < 0 || i >= size()) throw std::invalid_argument("Index out of range");
  return m_rois[static_cast<std::size_t>(i)];
}

Geometry::Polygon2D& BeamformingRois::roi(int i) {
  if (i < 0 || i >= size()) throw std::invalid_argument("Index out of range");
  return m_rois[static_cast<std::size_t>(i)];
}

bool BeamformingRois::operator==(BeamformingRois const& other) const {
  if (m_rois.size() != other.m_rois.size()) return false;
  for (std::size_t i = 0; i < m_rois.size(); ++i)
    if (!m_rois[i].isEquivalent(other.m_rois[i])) return false;
  return true;
}

void BeamformingRois::configure(Properties const* p) {
  if (!p) return;
  // The regions are unchanged when this throws, since readStoredForm assigns only at its end.
  if (readStoredForm(*p)) throw std::runtime_error("Failed to read all ROIs from properties");
}

std::optional<std::string> BeamformingRois::readStoredForm(Properties const& p, std::optional<std::size_t> events) {
  auto const blocks = p.subPropertiesList("rois");
  // The count comes first: a list of another length is wrong for the frame
  // whatever its regions hold.
  if (events)
    if (auto const problem = countProblem(blocks.size(), *events)) return problem;
  // With no sub-block, the held regions are kept, not cleared.
  if (blocks.empty()) return std::nullopt;
  std::vector<Geometry::Polygon2D> rois;
  rois.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::vector<Eigen::Vector2d> points;
    if (auto const problem = pointsProblem(*blocks[i], points))
      return fmt::format("Beamforming region {} of {}: {}", i, blocks.size(), *problem);
    rois.emplace_back(std::move(points));
  }
  m_rois = std::move(rois);
  return std::nullopt;
}

std::optional<std::string> BeamformingRois::countProblem(std::size_t regions, std::size_t events) {
  if (regions == events) return std::nullopt;
  return fmt::format("Beamforming regions: {} for {} events; a frame needs one region per event", regions, events);
}

void BeamformingRois::configuration(Properties* p) const {
  if (!p) return;
  // Removed first, since each addSubProperties call appends a new block.
  p->removeSubProperties("rois");
  for (auto const& roi : m_rois) p->addSubProperties("rois")->setParam("points", roi.points());
}

}  // namespace Valdoran::US
