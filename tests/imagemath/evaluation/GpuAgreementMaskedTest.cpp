/*
 * Checks masked decibel and masked display values of one- and two-channel inputs on the GPU
 * against the CPU, with the same tolerances as unmasked values. It then requires the fill value to
 * match exactly.
 */
#include "GpuAgreementTestSupport.h"

#include "tests/imagemath/support/Catalogue.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

TEST_P(GpuAgreementTest, MaskedValues) {
  auto one = input(1);
  auto two = input(2);
  using Types = Catalogue<InLeaf, SigLeaf>;
  auto [g1, c1] = bothWays<float>(Types::maskedDecibel(InLeaf(*one), mask(), absAmplitude(InLeaf(*one))));
  expectClose<float>(*g1, *c1, 1e-3, 0);
  auto [g2, c2] = bothWays<float>(Types::maskedDecibel(InLeaf(*two), mask(), channelAmplitude(InLeaf(*two))));
  expectClose<float>(*g2, *c2, 1e-3, 0);
  auto [g3, c3] = bothWays<unsigned char>(Types::maskedDisplay(InLeaf(*one), mask(), absAmplitude(InLeaf(*one))));
  expectClose<unsigned char>(*g3, *c3, 1, 0);
  auto [g4, c4] = bothWays<unsigned char>(Types::maskedDisplay(InLeaf(*two), mask(), channelAmplitude(InLeaf(*two))));
  expectClose<unsigned char>(*g4, *c4, 1, 0);
  // Outside the mask both give exactly the fill value.
  auto const& masked = dynamic_cast<TypedImage<unsigned char> const&>(*g3->sharedMem());
  auto const& reference = dynamic_cast<TypedImage<unsigned char> const&>(*c3->sharedMem());
  for (std::size_t i = 0; i < masked.size(); ++i) {
    // Wherever the CPU display gives 0, the GPU must give exactly 0. Elements where the CPU value
    // is nonzero are left to the tolerance checks above.
    if (reference.pointer()[i] == 0) {
      EXPECT_EQ(masked.pointer()[i], 0) << i;
    }
  }
}

}  // namespace
}  // namespace Valdoran::ImageMath
