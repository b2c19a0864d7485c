#pragma once

#include "imagemath/ImageMath.h"

#include "host/image/IntensityMask.h"
#include "host/image/SharedImage.h"

#include "CpuOnlyMask.h"

#include <limits>
#include <memory>

namespace Valdoran::ImageMath::Test {

/// The leaf kinds that the system's callers build.
using InLeaf = Array<SharedImage const, void, false>;
using SigLeaf = Array<SharedImage, void, false>;
using CoordSigLeaf = Array<SharedImage, void, true>;
template <typename T>
using TypedInLeaf = Array<TypedImage<T> const, T, false>;
template <typename T>
using TypedLeaf = Array<TypedImage<T>, T, false>;

/// A zero-filled memory image.
inline std::unique_ptr<SharedImage> makeImage(PixelType type, int channels,
                                              Eigen::Vector3i const& dimensions = Eigen::Vector3i(4, 3, 2)) {
  return std::make_unique<SharedImage>(ImageDescriptor(type, dimensions, channels));
}

/// A mask without a GPU form (CPU only).
inline std::shared_ptr<Mask> cpuOnlyMask() { return std::make_shared<CpuOnlyMask>(); }

/// A mask with a GPU form: the host's intensity mask of NaN pixels.
inline std::shared_ptr<Mask> gpuMask() {
  return std::make_shared<IntensityMask>(PixelType::Float, std::numeric_limits<float>::quiet_NaN());
}

/// The amplitude of a one-channel input: abs(In).
template <typename Leaf>
auto absAmplitude(Leaf const& leaf) {
  return internal::UnaryOpTpl<ImgOps::abs, Leaf>(leaf, ImgOps::abs());
}

/// The amplitude of a two-channel input: sqrt(chsum(pow2(In))).
template <typename Leaf>
auto channelAmplitude(Leaf const& leaf) {
  using Squares = internal::UnaryOpTpl<ImgOps::pow2, Leaf>;
  using Sum = internal::ChannelReductionTpl<ImgOps::add, Squares>;
  return internal::UnaryOpTpl<ImgOps::sqrt, Sum>(Sum(Squares(leaf, ImgOps::pow2())), ImgOps::sqrt());
}

/// The decibel value of an amplitude as the log compression writes it:
/// clamp(log(max(A, eps) / ref) / ln10 * 20, -dynamicRange, 0) (C6).
template <typename A>
auto decibel(A const& amplitude, float reference = 1.0f, double dynamicRange = 50.0) {
  using namespace internal;
  using C1 = BinaryOpTpl<ImgOps::max, A, Scalar<float>>;
  using C2 = BinaryOpTpl<ImgOps::divide, C1, Scalar<float>>;
  using Log = UnaryOpTpl<ImgOps::log, C2>;
  using C3 = BinaryOpTpl<ImgOps::divide, Log, Scalar<double>>;
  using C4 = BinaryOpTpl<ImgOps::mult, C3, Scalar<float>>;
  C1 const c1(amplitude, Scalar<float>(1.1754944e-37f), ImgOps::max());
  C2 const c2(c1, Scalar<float>(reference), ImgOps::divide());
  C3 const c3(Log(c2, ImgOps::log()), Scalar<double>(2.302585092994046), ImgOps::divide());
  C4 const c4(c3, Scalar<float>(20.0f), ImgOps::mult());
  return c4.clamp(-dynamicRange, 0);
}

/// The 8-bit display value of a decibel value: (D + DR) * (254 / DR) + 1 (C9).
template <typename D>
auto display(D const& decibelValue, double dynamicRange = 50.0) {
  return ((decibelValue + dynamicRange) * (254.0 / dynamicRange)) + 1.0f;
}

}  // namespace Valdoran::ImageMath::Test
