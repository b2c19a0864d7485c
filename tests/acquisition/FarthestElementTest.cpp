#include "acquisition/FarthestElement.h"
#include "acquisition/Transducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace Valdoran::US {
namespace {

double plainMaximum(std::vector<Eigen::Vector3d> const& elements, Eigen::Vector3d const& p) {
  double farthest = 0.0;
  for (auto const& e : elements) farthest = std::max(farthest, (p - e).norm());
  return farthest;
}

/// The tree measures a few leaves; its distance is the plain maximum to the
/// last bit for arrays of every kind: a line, an arc, an arc wound around
/// its centre many times, elements that coincide, and elements at no
/// computable distance.
TEST(FarthestElement, IsThePlainMaximumOverEveryElement) {
  std::vector<Eigen::Vector3d> coinciding(100, Eigen::Vector3d(1.0, 2.0, 0.0));
  std::vector<Eigen::Vector3d> withNaN = computeElementsLinear(50, 0.2);
  withNaN[0].x() = std::numeric_limits<double>::quiet_NaN();
  withNaN[49].y() = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    char const* name;
    std::vector<Eigen::Vector3d> elements;
  };
  Case const cases[] = {
      {"linear", computeElementsLinear(4096, 0.1)},
      {"linear, few", computeElementsLinear(3, 0.3)},
      {"convex", computeElementsConvex(256, 0.3, 40.0)},
      {"wound arc", computeElementsConvex(4096, 100.0, 0.5)},
      {"coinciding", coinciding},
      {"with NaN", withNaN},
      {"none", {}},
  };
  std::mt19937 random(3);
  std::uniform_real_distribution<double> lateral(-300.0, 300.0);
  std::uniform_real_distribution<double> depth(-50.0, 300.0);
  for (auto const& c : cases) {
    FarthestElement const farthest(c.elements);
    for (int i = 0; i < 500; ++i) {
      // Points in a frame, and exactly on elements.
      Eigen::Vector3d const p = i % 10 == 0 && !c.elements.empty()
                                    ? c.elements[random() % c.elements.size()]
                                    : Eigen::Vector3d(lateral(random), depth(random), 0.0);
      ASSERT_EQ(farthest.distance(p), plainMaximum(c.elements, p)) << c.name << " at " << p.transpose();
    }
  }
  FarthestElement const line(computeElementsLinear(8, 1.0));
  EXPECT_EQ(line.distance({std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}), 0.0) << "nothing to measure";
  std::vector<Eigen::Vector3d> withInfinite = computeElementsLinear(20, 1.0);
  withInfinite[3].x() = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FarthestElement(withInfinite).distance({1.0, 5.0, 0.0}), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace Valdoran::US
