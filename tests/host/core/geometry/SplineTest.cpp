/*
 * Checks that Spline reports its length and returns evenly spaced samples, with both ends
 * included, along straight and circular point sets. It also covers zero, one and coincident
 * points.
 */
#include "host/core/geometry/Spline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Valdoran {
namespace {

std::vector<Eigen::Vector3d> line(int n, double pitch) {
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < n; ++i) points.emplace_back(pitch * ((1 - n) * 0.5) + i * pitch, 0, 0);
  return points;
}

// Builds n points on a circle of the given radius centred at (0, -radius), spaced by the angle
// step and symmetric about the y axis, so the arc's middle touches the origin.
std::vector<Eigen::Vector3d> arc(int n, double radius, double step) {
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < n; ++i) {
    double const a = (i - (n - 1) * 0.5) * step;
    points.emplace_back(radius * std::sin(a), radius * std::cos(a) - radius, 0);
  }
  return points;
}

TEST(Spline, UniformSamplesOfALineIncludeBothEndsAtEqualSteps) {
  Spline spline(line(128, 0.3));
  std::vector<Eigen::Vector3d> samples;
  spline.getUniformSamples(16, samples, 1e-10);
  ASSERT_EQ(samples.size(), 16u);
  EXPECT_EQ(samples.front(), Eigen::Vector3d(-19.05, 0, 0));
  EXPECT_EQ(samples.back(), Eigen::Vector3d(19.05, 0, 0));
  for (int k = 0; k < 16; ++k) {
    // Sixteen samples leave 15 equal gaps over 38.1, so sample k lies at -19.05 + k * 2.54.
    EXPECT_NEAR(samples[k].x(), -19.05 + k * 38.1 / 15, 1e-9);
    EXPECT_NEAR(samples[k].y(), 0.0, 1e-12);
  }
  EXPECT_NEAR(spline.length(), 38.1, 1e-9);
}

TEST(Spline, UniformSamplesOfAnArcFollowTheCircleAtEqualArcSteps) {
  double const radius = 60.0;
  double const step = 0.3 / radius;
  Spline spline(arc(128, radius, step));
  // There are 127 gaps, each of angle 0.3 / radius and thus of arc length 0.3, so the whole arc is
  // 38.1 long.
  double const arcLength = 127 * 0.3;
  EXPECT_NEAR(spline.length(), arcLength, 1e-4);
  std::vector<Eigen::Vector3d> samples;
  spline.getUniformSamples(9, samples, 1e-10);
  ASSERT_EQ(samples.size(), 9u);
  for (int k = 0; k < 9; ++k) {
    Eigen::Vector3d const p = samples[k];
    EXPECT_NEAR((p - Eigen::Vector3d(0, -radius, 0)).norm(), radius, 1e-5);
    // atan2(x, y + radius) is the angle about the centre measured from the y axis; times the
    // radius it gives the signed arc length from the middle.
    double const angle = std::atan2(p.x(), p.y() + radius);
    EXPECT_NEAR(angle * radius, -arcLength / 2 + k * arcLength / 8, 1e-4);
  }
  EXPECT_NEAR(samples[4].x(), 0.0, 1e-9);  // the middle sample sits on the axis of symmetry
}

TEST(Spline, SmallCountsAndCurves) {
  std::vector<Eigen::Vector3d> samples{{9, 9, 9}};
  Spline(line(4, 1.0)).getUniformSamples(0, samples, 1e-10);
  EXPECT_TRUE(samples.empty());
  Spline(line(4, 1.0)).getUniformSamples(1, samples, 1e-10);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0], Eigen::Vector3d(-1.5, 0, 0));
  Spline(line(4, 1.0)).getUniformSamples(3, samples, 1e-10);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_NEAR(samples[1].x(), 0.0, 1e-12);
  Spline({{1, 2, 3}}).getUniformSamples(3, samples, 1e-10);
  // A single point yields the requested count of copies of itself, while an empty spline yields
  // none.
  EXPECT_EQ(samples, (std::vector<Eigen::Vector3d>(3, Eigen::Vector3d(1, 2, 3))));
  Spline().getUniformSamples(3, samples, 1e-10);
  EXPECT_TRUE(samples.empty());
  // Repeated points count once.
  Spline({{0, 0, 0}, {0, 0, 0}, {2, 0, 0}}).getUniformSamples(3, samples, 1e-10);
  ASSERT_EQ(samples.size(), 3u);
  // With the repeated point counted once the path runs from 0 to 2, so the middle of three samples
  // lies at 1.
  EXPECT_NEAR(samples[1].x(), 1.0, 1e-12);
}

}  // namespace
}  // namespace Valdoran
