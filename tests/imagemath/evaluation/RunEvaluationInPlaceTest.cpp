#include "RunEvaluationTestSupport.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath::Test {
namespace {

// A destination that is also the tree's image: a run is stored only once
// all of it is decided, so an undecided run still reads its own inputs.
TEST_F(RunEvaluationTest, InPlaceStoresReadTheValuesBeforeTheRun) {
  auto const values = [](int x, int y, int, int) {
    return static_cast<short>((x * 37 + y * 11) % 2000 - 1000);
  };
  auto image = imageOf<short>({517, 3, 1}, 1, values);
  auto copy = imageOf<short>({517, 3, 1}, 1, values);
  // Odd multiples of 1/2 land on ties, which bounds never decide.
  auto const tree = [](SigLeaf const& leaf) { return (leaf * 0.5) + 1.0 / 3.0; };
  SigLeaf const leaf(*image);
  auto const expected = tree(SigLeaf(*copy)).template evaluateIntoImage<short>(true);
  Array<SharedImage, void, false> destination(*image);
  destination = tree(leaf);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 517; ++x)
      ASSERT_EQ(elementOf<short>(*image, x, y), elementOf<short>(*expected, x, y)) << x << ", " << y;
}

}  // namespace
}  // namespace Valdoran::ImageMath::Test
