#include "RunEvaluationTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Valdoran::ImageMath::Test {
namespace {

TEST_F(RunEvaluationTest, SingleSlicesSharedAmongThreadsStoreWhatEveryElementGives) {
  // One slice large enough to be shared, rows of an odd length (runs end
  // inside rows), and two channels.
  auto input = imageOf<float>({517, 131, 1}, 2, inputValue);
  auto other = imageOf<float>({517, 131, 1}, 2, [](int x, int y, int z, int c) { return inputValue(y, x, z, 1 - c); });
  InLeaf const in(*input);
  InLeaf const second(*other);
  expectLogCompressionStores(in);
  expectElementWiseStores(in, second);
}

TEST_F(RunEvaluationTest, LogarithmsOfEveryKindOfValueStoreWhatTheLibrarysLogGives) {
  auto input = imageOf<float>({2048, 2048, 1}, 1, logarithmInput);
  // Every float within 2^-5 of 1: divided by the float after 1, they give
  // doubles that are no floats, with small logarithms.
  auto nearOne = imageOf<float>({4096, 128, 1}, 1, [](int x, int y, int, int) {
    std::uint32_t const bits = 0x3f800000u + static_cast<std::uint32_t>(y * 4096 + x) - 0x40000u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  });
  InLeaf const in(*input);
  expectLogarithmStores(in, InLeaf(*nearOne));
  expectScaledLogarithmStores(in);
}

// Integer stores are decided in float where the bounds allow it: values that
// land within a few float units of halves, after logarithms, quotients and
// constants that no float holds, must be left to the double evaluation.
TEST_F(RunEvaluationTest, StoresNearHalvesAreThoseOfTheDoubleEvaluation) {
  expectStoresNearHalves();
  expectChainStoresNearHalves();
}

// Runs are stored from bounded values, and the elements they cannot decide
// are evaluated on their own.
TEST_F(RunEvaluationTest, RunsAreStoredFromBoundedValuesAndExactlyWhereTheyCannotDecide) {
  auto input = imageOf<float>({64, 2, 1}, 1, [](int x, int y, int, int) {
    return y == 1 && x == 17 ? stepped(displayHalf(100), 0) : 0.013f * static_cast<float>(x + 1);
  });
  InLeaf const in(*input);
  auto const tree = display(decibel(absAmplitude(in)));
  auto const typed = internal::convertNode<float>(tree, internal::ConversionContext());
  using Prepared = decltype(internal::prepare(typed));
  internal::RunOperand<Prepared> expression{internal::prepare(typed), {}};
  std::vector<unsigned char> stored(128, 7);
  internal::RowTask<unsigned char, Prepared> const task{&expression, stored.data(), 128, 2, 64, 1,
                                                        true, false, 0.0, 1.0, 0, 2};
  internal::ElementRun run;
  run.count = 64;
  ASSERT_TRUE(internal::storeBoundedRun(task, expression.node, run, stored.data()));
  run.first.y = 1;
  run.first.index = run.first.pixel = 64;
  ASSERT_TRUE(expression.node.beginBounded(run));
  unsigned char undecided = 0;
  EXPECT_FALSE(internal::boundedStore(expression.node.boundedValue(17), undecided));
  ASSERT_TRUE(internal::storeBoundedRun(task, expression.node, run, stored.data() + 64));
  EXPECT_EQ(stored, (elementByElement<unsigned char>(tree, tree.imgDesc())));
}

}  // namespace
}  // namespace Valdoran::ImageMath::Test
