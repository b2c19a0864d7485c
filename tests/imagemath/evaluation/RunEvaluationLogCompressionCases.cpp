/*
 * Checks the log compression's masked display, masked decibel and plain display trees against the
 * element-by-element evaluation.
 */
#include "RunEvaluationTestSupport.h"

#include "tests/imagemath/support/ColumnMask.h"

#include <memory>

namespace Valdoran::ImageMath::Test {

void expectLogCompressionStores(InLeaf const& in) {
  auto mask = std::make_shared<ColumnMask>();
  using Types = Catalogue<InLeaf, InLeaf>;
  // The masked display and masked decibel trees share the same mask.
  expectSameStores<unsigned char>(Types::maskedDisplay(in, mask, absAmplitude(in)), "masked display");
  expectSameStores<float>(Types::maskedDecibel(in, mask, absAmplitude(in)), "masked decibel");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in))), "display");
}

}  // namespace Valdoran::ImageMath::Test
