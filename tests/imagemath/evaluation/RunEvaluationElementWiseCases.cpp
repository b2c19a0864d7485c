/*
 * Checks the element-wise binary and unary nodes, each stored into a different element type.
 */
#include "RunEvaluationTestSupport.h"

namespace Valdoran::ImageMath::Test {

void expectElementWiseStores(InLeaf const& in, InLeaf const& second) {
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  expectSameStores<float>(BinaryOpTpl(in, second, ImgOps::min()), "minimum");
  expectSameStores<double>(BinaryOpTpl(Scalar<int>(3), in, ImgOps::max()), "maximum");
  expectSameStores<short>(BinaryOpTpl(in, Scalar<double>(1000.5), ImgOps::mult()), "product");
  expectSameStores<unsigned int>(BinaryOpTpl(in, second, ImgOps::divide()), "quotient");
  // The 1e9 factor pushes roots past the int range once the input exceeds about 4.61 (√4.61 × 1e9
  // ≈ 2.147e9).
  expectSameStores<int>(UnaryOpTpl<ImgOps::sqrt, InLeaf>(in, ImgOps::sqrt()) * 1e9, "root");
  // The comparison's result is stored into chars.
  expectSameStores<char>(UnaryOpTpl<ImgOps::pow2, InLeaf>(in, ImgOps::pow2()) > 10.0f, "comparison");
}

}  // namespace Valdoran::ImageMath::Test
