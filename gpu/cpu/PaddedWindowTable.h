#pragma once

#include "gpu/BeamformingKernel.cuh"

#include <cstddef>
#include <vector>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {

/// The window weights W(N, kp) of every aperture size N = 0 .. elementCount,
/// zero outside 0 <= kp < N, in three layouts. Delay-and-sum takes a
/// vector of neighbouring pixels' weights for one element from one window
/// of a layout, the window moving by a fixed step per element:
/// - by size, row N holding W(N, kp) at kp: for pixels of one size, whose
///   first elements differ;
/// - from the first element, row kp holding W(N, kp) at N: for apertures cut
///   off at the same first element, whose sizes differ;
/// - from the last element, row kq holding W(N, N - 1 - kq) at N: for
///   apertures cut off at the same last element.
/// Every row is framed by `kPad` zeros, so that an element outside a pixel's
/// aperture reads weight 0, which leaves the pixel's sum as it was.
class PaddedWindowTable {
 public:
  static constexpr int kPad = 32;

  /// The weights of `p`: its table, else those of its type (all ones for
  /// the types without a window).
  void fill(BeamformingParameters const& p);

  /// W(N, 0) in the layout by size; kp from -kPad to N + kPad - 1 may be read.
  float const* bySize(int N) const { return m_bySize.data() + offsetBySize(N); }
  /// bySize(N) as an index into data().
  std::ptrdiff_t offsetBySize(int N) const { return static_cast<std::ptrdiff_t>(N) * m_bySizeStride + kPad; }
  float const* data() const { return m_bySize.data(); }

  /// W(0, kp) from the first element; N from 0 to elementCount + kPad - 1
  /// may be read.
  float const* fromFirst(int kp) const { return m_fromFirst.data() + static_cast<std::ptrdiff_t>(kp) * m_byPositionStride; }
  /// W(0, -1 - kq) from the last element, likewise.
  float const* fromLast(int kq) const { return m_fromLast.data() + static_cast<std::ptrdiff_t>(kq) * m_byPositionStride; }
  /// From one row of the layouts by position to the next.
  std::ptrdiff_t byPositionStride() const { return m_byPositionStride; }

 private:
  std::vector<float> m_bySize;
  std::vector<float> m_fromFirst;
  std::vector<float> m_fromLast;
  std::ptrdiff_t m_bySizeStride = 0;
  std::ptrdiff_t m_byPositionStride = 0;
};

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
