#include "BeamformingRois.h"

#include "host/core/Properties.h"

#include <stdexcept>
#include <utility>

namespace Valdoran::US {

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
  auto const blocks = p->subPropertiesList("rois");
  if (blocks.empty()) return;
  std::vector<Geometry::Polygon2D> rois;
  rois.reserve(blocks.size());
  for (auto const* block : blocks) {
    std::vector<Eigen::Vector2d> points;
    if (!block->param("points", points)) throw std::runtime_error("Failed to read all ROIs from properties");
    rois.emplace_back(std::move(points));
  }
  m_rois = std::move(rois);
}

void BeamformingRois::configuration(Properties* p) const {
  if (!p) return;
  p->removeSubProperties("rois");
  for (auto const& roi : m_rois) p->addSubProperties("rois")->setParam("points", roi.points());
}

}  // namespace Valdoran::US
