#include "RunEvaluationTestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace Valdoran::ImageMath::Test {
namespace {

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

}  // namespace
}  // namespace Valdoran::ImageMath::Test
