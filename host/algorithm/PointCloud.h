#pragma once

#include "Data.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Valdoran {

/// Points in space (millimetres) with an optional weight per point.
class PointCloud : public Data {
 public:
  /// `modality` is a `Data::Modality` value; `frame` the index of the frame
  /// of an image set the points belong to (0 when they belong to none).
  explicit PointCloud(std::vector<Eigen::Vector3d> points = {}, int modality = NoModality, int frame = 0,
                      std::string name = {});

  /// Point clouds are not among the kinds the host tells apart.
  int kind() const override { return Unknown; }

  std::vector<Eigen::Vector3d> const& points() const { return m_points; }
  std::size_t size() const { return m_points.size(); }
  int modality() const { return m_modality; }
  int frame() const { return m_frame; }
  std::string const& name() const { return m_name; }

  /// One weight per point, or none at all.
  std::vector<double> const& weights() const { return m_weights; }
  bool hasWeights() const { return !m_weights.empty(); }
  /// Throws std::invalid_argument unless `weights` is empty or holds one
  /// weight per point.
  void setWeights(std::vector<double> weights);

 private:
  std::vector<Eigen::Vector3d> m_points;
  std::vector<double> m_weights;
  int m_modality;
  int m_frame;
  std::string m_name;
};

}  // namespace Valdoran
