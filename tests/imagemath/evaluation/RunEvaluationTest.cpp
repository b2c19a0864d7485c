// The CPU loop evaluates runs of elements, fusing element-wise nodes into one
// vectorised loop and sharing rows of a single slice among threads; its
// stores are those of evaluating every element on its own through
// `valueAt` and storing it, byte for byte, NaN and integer stores included.

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/cuda/CpuIsa.h"
#include "imagemath/evaluation/AssignLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// Input values with zeros of both signs, NaN, infinities, tiny and huge
/// magnitudes, and halves that integer stores round.
float inputValue(int x, int y, int z, int c) {
  int const i = ((z * 131 + y) * 517 + x) * 2 + c;
  switch (i % 11) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return -0.0f;
    case 2: return std::numeric_limits<float>::infinity();
    case 3: return 1e-30f * static_cast<float>(i % 7);
    case 4: return 0.5f + static_cast<float>(i % 300);
    case 5: return 3e38f;
    default: return std::sin(0.37f * static_cast<float>(i)) * 40.0f;
  }
}

/// Every element of the destination evaluated on its own, then stored as
/// the loop stores it: (w + 0) * 1 into float and double destinations (which
/// turns -0 into +0), w itself into integers.
template <typename E, typename Tree>
std::vector<E> elementByElement(Tree const& tree, ImageDescriptor const& d) {
  auto const typed = internal::convertNode<float>(tree, internal::ConversionContext());
  auto const prepared = internal::prepare(typed);
  std::vector<E> values;
  internal::ElementPosition p;
  for (p.z = 0; p.z < d.slices(); ++p.z)
    for (p.y = 0; p.y < d.height(); ++p.y)
      for (p.x = 0; p.x < d.width(); ++p.x, ++p.pixel)
        for (p.c = 0; p.c < d.channels(); ++p.c, ++p.index)
          values.push_back(internal::storeValue<E>(static_cast<double>(prepared.valueAt(p)), std::is_integral_v<E>, 0.0, 1.0));
  return values;
}

template <typename E, typename Tree>
void expectSameStores(Tree const& tree, char const* what) {
  ImageDescriptor const d = tree.imgDesc();
  std::vector<E> const expected = elementByElement<E>(tree, d);
  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    auto const result = tree.template evaluateIntoImage<E>(true);
    ASSERT_EQ(result->descriptor().byteSize(), expected.size() * sizeof(E));
    EXPECT_EQ(std::memcmp(result->mem()->data(), expected.data(), expected.size() * sizeof(E)), 0)
        << what << ", " << CUDA::cpuIsaName(CUDA::cpuIsa());

  }
}

class RunEvaluationTest : public ::testing::Test {
 protected:
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
};

TEST_F(RunEvaluationTest, SingleSlicesSharedAmongThreadsStoreWhatEveryElementGives) {
  // One slice large enough to be shared, rows of an odd length (runs end
  // inside rows), and two channels.
  auto input = imageOf<float>({517, 131, 1}, 2, inputValue);
  auto other = imageOf<float>({517, 131, 1}, 2, [](int x, int y, int z, int c) { return inputValue(y, x, z, 1 - c); });
  InLeaf const in(*input);
  InLeaf const second(*other);
  auto mask = std::make_shared<ColumnMask>();
  using Types = Catalogue<InLeaf, InLeaf>;
  expectSameStores<unsigned char>(Types::maskedDisplay(in, mask, absAmplitude(in)), "masked display");
  expectSameStores<float>(Types::maskedDecibel(in, mask, absAmplitude(in)), "masked decibel");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in))), "display");
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  expectSameStores<float>(BinaryOpTpl(in, second, ImgOps::min()), "minimum");
  expectSameStores<double>(BinaryOpTpl(Scalar<int>(3), in, ImgOps::max()), "maximum");
  expectSameStores<short>(BinaryOpTpl(in, Scalar<double>(1000.5), ImgOps::mult()), "product");
  expectSameStores<unsigned int>(BinaryOpTpl(in, second, ImgOps::divide()), "quotient");
  expectSameStores<int>(UnaryOpTpl<ImgOps::sqrt, InLeaf>(in, ImgOps::sqrt()) * 1e9, "root");
  expectSameStores<char>(UnaryOpTpl<ImgOps::pow2, InLeaf>(in, ImgOps::pow2()) > 10.0f, "comparison");
}

/// Floats whose bits step through all 2^32 patterns (every exponent, both
/// signs, subnormals, infinities and NaN), after the values whose logarithm
/// is special or lies near zero: zeros, one and its neighbours.
float logarithmInput(int x, int y, int, int) {
  float const special[] = {0.0f,
                           -0.0f,
                           1.0f,
                           std::nextafter(1.0f, 2.0f),
                           std::nextafter(1.0f, 0.0f),
                           -1.0f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           2.0f,
                           0.5f};
  std::uint32_t const i = static_cast<std::uint32_t>(y) * 2048u + static_cast<std::uint32_t>(x);
  if (i < std::size(special)) return special[i];
  std::uint32_t const bits = i * 2053u + 0x9e3779b9u * (i & 1u);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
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
  InLeaf const near(*nearOne);
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  using Log = UnaryOpTpl<ImgOps::log, InLeaf>;
  Log const log(in, ImgOps::log());
  expectSameStores<double>(log, "logarithm");
  expectSameStores<float>(log, "logarithm into floats");
  using Quotient = BinaryOpTpl<ImgOps::divide, InLeaf, Scalar<float>>;
  expectSameStores<double>(UnaryOpTpl<ImgOps::log, Quotient>(
                               Quotient(near, Scalar<float>(std::nextafter(1.0f, 2.0f)), ImgOps::divide()),
                               ImgOps::log()),
                           "logarithm near one");
  expectSameStores<double>(UnaryOpTpl<ImgOps::log, Quotient>(Quotient(in, Scalar<float>(0.1f), ImgOps::divide()),
                                                            ImgOps::log()),
                           "logarithm of a quotient");
  // Integer stores round the scaled logarithm: halves are where a last bit
  // of difference would show.
  expectSameStores<int>(log * 1e6, "scaled logarithm into ints");
  expectSameStores<unsigned int>(log * 1e6, "scaled logarithm into unsigned ints");
  expectSameStores<short>(log * 1e3, "scaled logarithm into shorts");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in), 0.1f, 60.0), 60.0), "display");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in))), "display of reference 1");
}

/// Floats around x: `steps` units in the last place below and above.
float stepped(double x, int step) {
  float v = static_cast<float>(x);
  for (; step > 0; --step) v = std::nextafter(v, std::numeric_limits<float>::infinity());
  for (; step < 0; ++step) v = std::nextafter(v, 0.0f);
  return v;
}

/// The input of the default display whose value is k + 1/2 (display
/// (20 log10 x + 50) * 254 / 50 + 1).
double displayHalf(int k) { return std::pow(10.0, ((k - 0.5) * 50.0 / 254.0 - 50.0) / 20.0); }

// Integer stores are decided in float where the bounds allow it: values that
// land within a few float units of halves, after logarithms, quotients and
// constants that no float holds, must be left to the double evaluation.
TEST_F(RunEvaluationTest, StoresNearHalvesAreThoseOfTheDoubleEvaluation) {
  auto nearDisplayHalves =
      imageOf<float>({254, 9, 1}, 1, [](int x, int y, int, int) { return stepped(displayHalf(x + 1), y - 4); });
  auto nearProductHalves = imageOf<float>(
      {300, 9, 1}, 1, [](int x, int y, int, int) { return stepped((x * 97 + 0.5) / 3.3, y - 4); });
  InLeaf const displayInput(*nearDisplayHalves);
  InLeaf const product(*nearProductHalves);
  using internal::BinaryOpTpl;
  expectSameStores<unsigned char>(display(decibel(absAmplitude(displayInput))), "display");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(displayInput), 0.3f, 60.0), 60.0),
                                  "display of another reference");
  expectSameStores<short>(product * 3.3, "product");
  expectSameStores<int>(BinaryOpTpl(product, Scalar<double>(1.0 / 3.3), ImgOps::divide()) + 1e-7, "quotient");
  expectSameStores<unsigned int>(BinaryOpTpl(product, BinaryOpTpl(product, Scalar<float>(-2.0f), ImgOps::add()),
                                             ImgOps::divide()) * 1e4,
                                 "quotient of images");
  // Chains of sums and products after a logarithm, which the float
  // evaluation applies as one operation: products only, sums only, both.
  auto nearLogarithmHalves = imageOf<float>(
      {81, 9, 1}, 1, [](int x, int y, int, int) { return stepped(std::exp(x - 40 + 0.5), y - 4); });
  using internal::UnaryOpTpl;
  UnaryOpTpl<ImgOps::log, InLeaf> const log{InLeaf(*nearLogarithmHalves), ImgOps::log()};
  expectSameStores<int>(BinaryOpTpl(BinaryOpTpl(log, Scalar<double>(1.0 / 0.3), ImgOps::mult()), Scalar<double>(0.3),
                                    ImgOps::mult()),
                        "products after a logarithm");
  expectSameStores<int>(BinaryOpTpl(BinaryOpTpl(log, Scalar<double>(0.1), ImgOps::add()), Scalar<double>(-0.1),
                                    ImgOps::add()),
                        "sums after a logarithm");
  expectSameStores<short>(BinaryOpTpl(BinaryOpTpl(BinaryOpTpl(BinaryOpTpl(log, Scalar<double>(0.7), ImgOps::add()),
                                                              Scalar<double>(3.3), ImgOps::divide()),
                                                  Scalar<float>(3.3f), ImgOps::mult()),
                                      Scalar<double>(-0.7), ImgOps::add()),
                          "sums and products after a logarithm");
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
                                                        true, 0.0, 1.0, 0, 2};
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

// Chains with one bound for all elements: a float product that overflows
// where the double one does not, then a minimum with a constant, must not
// store the constant (the float infinity would pick it); nor may a
// logarithm below the range its bound covers be decided.
TEST_F(RunEvaluationTest, ChainsWithOneBoundLeaveWhatTheirBoundDoesNotCoverToTheDoubleEvaluation) {
  auto input = imageOf<float>({70, 3, 1}, 1, [](int x, int y, int, int) {
    float const values[] = {1e10f, -1e10f, 3e9f, 0.5f, 1e-30f, 1e-38f, 0.0f};
    return values[(x + y) % 7] * (1.0f + static_cast<float>(x) * 1e-3f);
  });
  InLeaf const in(*input);
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  auto const scaledBack = BinaryOpTpl(BinaryOpTpl(in, Scalar<double>(1e30), ImgOps::mult()), Scalar<double>(1e-30),
                                      ImgOps::mult());
  expectSameStores<unsigned char>(BinaryOpTpl(BinaryOpTpl(scaledBack, Scalar<double>(2e10), ImgOps::min()),
                                              Scalar<double>(1e-10), ImgOps::mult()),
                                  "minimum after an overflow");
  expectSameStores<unsigned char>(BinaryOpTpl(BinaryOpTpl(scaledBack, Scalar<double>(-2e10), ImgOps::max()),
                                              Scalar<double>(-1e-10), ImgOps::mult()),
                                  "maximum after an overflow");
  auto const logarithm = UnaryOpTpl<ImgOps::log, std::decay_t<decltype(scaledBack)>>(scaledBack, ImgOps::log());
  expectSameStores<short>(BinaryOpTpl(logarithm, Scalar<double>(100.0), ImgOps::mult()), "logarithm");
  // Logarithms are bounded in magnitude, so a minimum after them need not
  // guard against infinities, unless a product takes them beyond the float
  // range: then the float minimum would pick its constant.
  // (Logarithms near 46 times 1e37 overflow; their bound stays known.)
  auto large = imageOf<float>({70, 2, 1}, 1, [](int x, int y, int, int) {
    return (x + y) % 3 == 0 ? 0.5f : 1e20f * (1.0f + static_cast<float>(x) * 1e-2f);
  });
  InLeaf const big(*large);
  auto const overflowing =
      BinaryOpTpl(BinaryOpTpl(UnaryOpTpl<ImgOps::log, InLeaf>(big, ImgOps::log()), Scalar<double>(1e37), ImgOps::mult()),
                  Scalar<double>(1e-30), ImgOps::mult());
  expectSameStores<unsigned char>(BinaryOpTpl(BinaryOpTpl(overflowing, Scalar<double>(6e8), ImgOps::min()),
                                              Scalar<double>(1e-7), ImgOps::mult()),
                                  "minimum after a logarithm scaled beyond the float range");
}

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
}  // namespace Valdoran::ImageMath
