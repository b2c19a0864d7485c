#include "FarthestElement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace Valdoran::US {
namespace {

/// Elements a leaf measures one by one.
constexpr int LeafSize = 8;

/// Relative allowance on a box's squared corner distance. The corner and an element
/// inside the box are measured by the same rounded operations on larger or
/// equal coordinate differences, so the corner alone bounds the element; the
/// allowance keeps that true should the compiler order the sum of squares
/// differently for the two.
constexpr double CornerAllowance = 1.0 + 1e-12;

}  // namespace

FarthestElement::FarthestElement(std::vector<Eigen::Vector3d> positions) : m_positions(std::move(positions)) {
  // An element at no computable distance (a NaN coordinate) never raises the
  // plain maximum; one infinitely far away makes it infinite for every
  // finite point. Only finite positions enter the tree.
  for (auto const& p : m_positions) {
    if (p.allFinite()) {
      m_ordered.push_back(p);
    } else if (!p.hasNaN()) {
      m_infinite = true;
    }
  }
  if (!m_ordered.empty()) {
    m_nodes.reserve(2 * (m_ordered.size() / LeafSize + 1));
    build(0, static_cast<int>(m_ordered.size()));
  }
}

int FarthestElement::build(int begin, int end) {
  int const index = static_cast<int>(m_nodes.size());
  m_nodes.push_back({});
  Eigen::Vector3d low = m_ordered[begin];
  Eigen::Vector3d high = low;
  for (int i = begin + 1; i < end; ++i) {
    low = low.cwiseMin(m_ordered[i]);
    high = high.cwiseMax(m_ordered[i]);
  }
  int left = -1;
  int right = -1;
  if (end - begin > LeafSize) {
    // Split at the median of the widest side, so that boxes stay small
    // whatever the layout (a line, an arc, an arc wound several times).
    int axis = 0;
    (high - low).maxCoeff(&axis);
    int const middle = begin + (end - begin) / 2;
    std::nth_element(m_ordered.begin() + begin, m_ordered.begin() + middle, m_ordered.begin() + end,
                     [axis](Eigen::Vector3d const& a, Eigen::Vector3d const& b) { return a[axis] < b[axis]; });
    left = build(begin, middle);
    right = build(middle, end);
  }
  m_nodes[index] = {low, high, begin, end, left, right};
  return index;
}

double FarthestElement::farthestCornerSquared(Node const& node, Eigen::Vector3d const& point) const {
  Eigen::Vector3d const a = (point - node.low).cwiseAbs();
  Eigen::Vector3d const b = (point - node.high).cwiseAbs();
  return a.cwiseMax(b).squaredNorm() * CornerAllowance;
}

double FarthestElement::plainMaximum(Eigen::Vector3d const& point) const {
  double farthest = 0.0;
  for (auto const& e : m_positions) farthest = std::max(farthest, (point - e).norm());
  return farthest;
}

double FarthestElement::distance(Eigen::Vector3d const& point) const {
  // The bounds need finite differences; any other point is measured plainly.
  if (!point.allFinite()) return plainMaximum(point);
  // Squared distances throughout: the square root grows with its argument
  // and is rounded correctly, so the root of the largest square is the
  // largest of the roots (`norm` is the root of `squaredNorm`).
  if (m_infinite) return std::numeric_limits<double>::infinity();
  double farthest = 0.0;
  if (m_nodes.empty()) return farthest;
  // Depth first, the child with the farther corner first so that the best
  // distance rises early and prunes the rest. The tree halves down to
  // leaves: for any int count of elements it is at most 29 levels deep, and
  // the stack holds at most one node per level and one more.
  std::array<int, 64> pending;
  int count = 0;
  pending[count++] = 0;
  while (count > 0) {
    Node const& node = m_nodes[pending[--count]];
    if (farthestCornerSquared(node, point) <= farthest) continue;
    if (node.left < 0) {
      for (int i = node.begin; i < node.end; ++i)
        farthest = std::max(farthest, (point - m_ordered[i]).squaredNorm());
      continue;
    }
    bool const leftFarther =
        farthestCornerSquared(m_nodes[node.left], point) > farthestCornerSquared(m_nodes[node.right], point);
    pending[count++] = leftFarther ? node.right : node.left;
    pending[count++] = leftFarther ? node.left : node.right;
  }
  return std::sqrt(farthest);
}

}  // namespace Valdoran::US
