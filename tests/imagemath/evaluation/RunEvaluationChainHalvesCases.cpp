/*
 * Builds values a few float units either side of points whose logarithm is a half, then checks
 * that chains of products and sums applied to their logarithm store into integers exactly as the
 * element-by-element evaluation does. Example: x = 40 gives exp(0.5), whose logarithm is 0.5.
 */
#include "RunEvaluationTestSupport.h"

#include <cmath>

namespace Valdoran::ImageMath::Test {

void expectChainStoresNearHalves() {
  // Products only, sums only, both.
  auto nearLogarithmHalves = imageOf<float>(
      {81, 9, 1}, 1, [](int x, int y, int, int) { return stepped(std::exp(x - 40 + 0.5), y - 4); });
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  UnaryOpTpl<ImgOps::log, InLeaf> const log{InLeaf(*nearLogarithmHalves), ImgOps::log()};
  // Multiplying by 1/0.3 and then by 0.3 cancels only up to rounding, so a value next to a half
  // can round to either neighbouring integer.
  expectSameStores<int>(BinaryOpTpl(BinaryOpTpl(log, Scalar<double>(1.0 / 0.3), ImgOps::mult()), Scalar<double>(0.3),
                                    ImgOps::mult()),
                        "products after a logarithm");
  // Adding 0.1 and then −0.1 likewise cancels only up to rounding.
  expectSameStores<int>(BinaryOpTpl(BinaryOpTpl(log, Scalar<double>(0.1), ImgOps::add()), Scalar<double>(-0.1),
                                    ImgOps::add()),
                        "sums after a logarithm");
  // The double 3.3 and the float 3.3f differ, so the chain moves values slightly away from the
  // logarithm, still close to its halves.
  expectSameStores<short>(BinaryOpTpl(BinaryOpTpl(BinaryOpTpl(BinaryOpTpl(log, Scalar<double>(0.7), ImgOps::add()),
                                                              Scalar<double>(3.3), ImgOps::divide()),
                                                  Scalar<float>(3.3f), ImgOps::mult()),
                                      Scalar<double>(-0.7), ImgOps::add()),
                          "sums and products after a logarithm");
}

}  // namespace Valdoran::ImageMath::Test
