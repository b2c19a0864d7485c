#pragma once

#include "gpu/BeamformingKernel.cuh"

#include <cstddef>
#include <vector>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {

/// The window weights of every aperture size N = 0 .. elementCount, one row
/// per size, each framed by `kPad` zeros on either side. A pixel's weight for
/// element k is row(N)[k - first]: its index advances by one per element for
/// every pixel, and an element outside the aperture reads 0, which leaves
/// the pixel's sum as it was. Pixels of equal N then read their weights
/// from one window of the row.
class PaddedWindowTable {
 public:
  static constexpr int kPad = 32;

  /// The weights of `p`: its table, else those of its type (all ones for
  /// the types without a window).
  void fill(BeamformingParameters const& p);

  /// Weight 0 of aperture size N; kp from -kPad to N + kPad - 1 may be read.
  float const* row(int N) const { return m_weights.data() + offset(N); }
  /// row(N) as an index into data().
  std::ptrdiff_t offset(int N) const { return static_cast<std::ptrdiff_t>(N) * m_stride + kPad; }
  float const* data() const { return m_weights.data(); }

 private:
  std::vector<float> m_weights;
  std::ptrdiff_t m_stride = 0;
};

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
