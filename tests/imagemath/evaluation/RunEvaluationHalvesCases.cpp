/*
 * Builds inputs a few float units around the values that integer stores round at halves, then
 * checks display, product and quotient trees against the element-by-element evaluation.
 */
#include "RunEvaluationTestSupport.h"

namespace Valdoran::ImageMath::Test {

void expectStoresNearHalves() {
  // Each column x maps to display value x + 1 + 1/2, and each row steps from 4 units below to 4
  // units above it.
  auto nearDisplayHalves =
      imageOf<float>({254, 9, 1}, 1, [](int x, int y, int, int) { return stepped(displayHalf(x + 1), y - 4); });
  // Multiplied by 3.3, column x lands near 97x + 0.5. For example, x = 1 gives a value near 97.5.
  auto nearProductHalves = imageOf<float>(
      {300, 9, 1}, 1, [](int x, int y, int, int) { return stepped((x * 97 + 0.5) / 3.3, y - 4); });
  InLeaf const displayInput(*nearDisplayHalves);
  InLeaf const product(*nearProductHalves);
  using internal::BinaryOpTpl;
  expectSameStores<unsigned char>(display(decibel(absAmplitude(displayInput))), "display");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(displayInput), 0.3f, 60.0), 60.0),
                                  "display of another reference");
  expectSameStores<short>(product * 3.3, "product");
  // Dividing by 1/3.3 only approximates multiplying by 3.3.
  expectSameStores<int>(BinaryOpTpl(product, Scalar<double>(1.0 / 3.3), ImgOps::divide()) + 1e-7, "quotient");
  expectSameStores<unsigned int>(BinaryOpTpl(product, BinaryOpTpl(product, Scalar<float>(-2.0f), ImgOps::add()),
                                             ImgOps::divide()) * 1e4,
                                 "quotient of images");
}

}  // namespace Valdoran::ImageMath::Test
