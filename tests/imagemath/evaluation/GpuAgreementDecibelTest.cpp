/*
 * Checks that GPU and CPU decibel values agree within 1e-3 for a one-channel absolute amplitude
 * and a two-channel channel amplitude, and that their 8-bit display values agree within 1.
 */
#include "GpuAgreementTestSupport.h"

#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

TEST_P(GpuAgreementTest, DecibelAndDisplayValues) {
  auto one = input(1);
  auto two = input(2);
  auto [g1, c1] = bothWays<float>(decibel(absAmplitude(InLeaf(*one)), 0.5f, 40.0));
  expectClose<float>(*g1, *c1, 1e-3, 0);
  auto [g2, c2] = bothWays<float>(decibel(channelAmplitude(InLeaf(*two)), 0.5f, 40.0));
  expectClose<float>(*g2, *c2, 1e-3, 0);
  // Display output is unsigned char, so a tolerance of 1 allows one step of difference.
  auto [g3, c3] = bothWays<unsigned char>(display(decibel(absAmplitude(InLeaf(*one)), 0.5f, 40.0), 40.0));
  expectClose<unsigned char>(*g3, *c3, 1, 0);
  auto [g4, c4] = bothWays<unsigned char>(display(decibel(channelAmplitude(InLeaf(*two)), 0.5f, 40.0), 40.0));
  expectClose<unsigned char>(*g4, *c4, 1, 0);
}

}  // namespace
}  // namespace Valdoran::ImageMath
