/*
 * Checks logarithms of every kind of float, of quotients, and of display trees against the
 * element-by-element evaluation.
 */
#include "RunEvaluationTestSupport.h"

#include <cmath>

namespace Valdoran::ImageMath::Test {

void expectLogarithmStores(InLeaf const& in, InLeaf const& nearOne) {
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  using Log = UnaryOpTpl<ImgOps::log, InLeaf>;
  Log const log(in, ImgOps::log());
  // The double logarithm is stored as it is.
  expectSameStores<double>(log, "logarithm");
  // The same logarithm, narrowed to float on store.
  expectSameStores<float>(log, "logarithm into floats");
  using Quotient = BinaryOpTpl<ImgOps::divide, InLeaf, Scalar<float>>;
  // Each nearOne float divided by the float just after 1 gives a double that no float holds, so
  // its logarithm must come from that double.
  expectSameStores<double>(UnaryOpTpl<ImgOps::log, Quotient>(
                               Quotient(nearOne, Scalar<float>(std::nextafter(1.0f, 2.0f)), ImgOps::divide()),
                               ImgOps::log()),
                           "logarithm near one");
  // Dividing by 0.1f, which is not exactly a tenth.
  expectSameStores<double>(UnaryOpTpl<ImgOps::log, Quotient>(Quotient(in, Scalar<float>(0.1f), ImgOps::divide()),
                                                            ImgOps::log()),
                           "logarithm of a quotient");
  // Display of reference 0.1 over a 60 dB range.
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in), 0.1f, 60.0), 60.0), "display");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in))), "display of reference 1");
}

}  // namespace Valdoran::ImageMath::Test
