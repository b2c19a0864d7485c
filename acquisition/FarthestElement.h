#pragma once

#include <Eigen/Core>

#include <vector>

namespace Valdoran::US {

/// The largest distance from a point to any of a fixed set of element
/// positions, with the value of the plain maximum over every element
/// (`(point - element).norm()`, elements whose distance is not a number
/// ignored, 0 for none) but without measuring every element: the positions
/// are grouped in a tree of boxes, and a box whose farthest corner is no
/// farther than the best distance found so far is passed over. The corner
/// distance bounds the rounded distance of every element in the box (each
/// rounded coordinate difference grows with the exact one), so the result is
/// the plain maximum to the last bit; only a few leaves are measured for a
/// point, where the plain loop measures every element.
class FarthestElement {
 public:
  explicit FarthestElement(std::vector<Eigen::Vector3d> positions);

  /// max(0, max over the elements of (point - element).norm()).
  double distance(Eigen::Vector3d const& point) const;

 private:
  struct Node {
    Eigen::Vector3d low = Eigen::Vector3d::Zero();
    Eigen::Vector3d high = Eigen::Vector3d::Zero();
    int begin = 0;  ///< the node's positions in `m_ordered`: [begin, end)
    int end = 0;
    int left = -1;  ///< children, -1 for a leaf
    int right = -1;
  };

  int build(int begin, int end);
  double farthestCornerSquared(Node const& node, Eigen::Vector3d const& point) const;
  double plainMaximum(Eigen::Vector3d const& point) const;

  std::vector<Eigen::Vector3d> m_positions;  ///< every position, in the order given
  std::vector<Eigen::Vector3d> m_ordered;    ///< finite positions, grouped by node
  std::vector<Node> m_nodes;                 ///< node 0 is the root, when there are finite positions
  bool m_infinite = false;                   ///< a position is infinite and has no NaN
};

}  // namespace Valdoran::US
