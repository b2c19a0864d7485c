/*
 * Builds point clouds and checks that weights, when given, pair one to one with the points.
 */
#include "PointCloud.h"

#include <stdexcept>

namespace Valdoran {

PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, int modality, int frame, std::string name)
    : m_points(std::move(points)), m_modality(modality), m_frame(frame), m_name(std::move(name)) {}

void PointCloud::setWeights(std::vector<double> weights) {
  // An empty vector clears the weights; 3 points with 2 weights throws.
  if (!weights.empty() && weights.size() != m_points.size())
    throw std::invalid_argument("A point cloud of " + std::to_string(m_points.size()) + " points cannot take " +
                                std::to_string(weights.size()) + " weights");
  m_weights = std::move(weights);
}

}  // namespace Valdoran
