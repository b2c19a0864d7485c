#include "RunEvaluationTestSupport.h"

namespace Valdoran::ImageMath::Test {

void expectScaledLogarithmStores(InLeaf const& in) {
  internal::UnaryOpTpl<ImgOps::log, InLeaf> const log(in, ImgOps::log());
  // Integer stores round the scaled logarithm: halves are where a last bit
  // of difference would show.
  expectSameStores<int>(log * 1e6, "scaled logarithm into ints");
  expectSameStores<unsigned int>(log * 1e6, "scaled logarithm into unsigned ints");
  expectSameStores<short>(log * 1e3, "scaled logarithm into shorts");
}

}  // namespace Valdoran::ImageMath::Test
