#pragma once

#include "ExprFixtures.h"

#include <limits>

namespace Valdoran::ImageMath::Test {

/// The catalogued trees over one set of leaves, built the way their callers
/// build them: the IQ mixing product, the log compression's decibel and
/// display values (with and without a mask) and the simulated stream's noise
/// and echo sum.
template <typename In, typename Sig, typename Out = Sig>
struct Catalogue {
  template <typename Signal = Sig>
  static auto mixing(In const& in, Signal const& signal) {
    return internal::BinaryOpTpl(internal::BroadcastChannelsTpl(in, 2), signal, ImgOps::mult());
  }
  static auto maskTest(In const& in, std::shared_ptr<Mask> mask) { return makeMaskLeaf(in, std::move(mask)) > 0; }
  template <typename A>
  static auto maskedDecibel(In const& in, std::shared_ptr<Mask> mask, A const& amplitude) {
    return internal::SelectTpl(maskTest(in, std::move(mask)), decibel(amplitude),
                               Scalar<float>(std::numeric_limits<float>::quiet_NaN()));
  }
  template <typename A>
  static auto maskedDisplay(In const& in, std::shared_ptr<Mask> mask, A const& amplitude) {
    return internal::SelectTpl(maskTest(in, std::move(mask)), display(decibel(amplitude)), Scalar<double>(0.0));
  }
  static auto scaledEcho(Out const& echo) { return echo * 0.5f; }
  static auto echoSum(Out const& out, Out const& echo) {
    return internal::BinaryOpTpl(out, internal::DeviceStrategyWrapperTpl(scaledEcho(echo), DeviceStrategy::Limited),
                                 ImgOps::add());
  }
};

}  // namespace Valdoran::ImageMath::Test
