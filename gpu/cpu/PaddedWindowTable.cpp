#include "gpu/cpu/PaddedWindowTable.h"

#include <algorithm>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {

void PaddedWindowTable::fill(BeamformingParameters const& p) {
  int const elements = std::max(p.elementCount, 0);
  std::size_t const sizes = static_cast<std::size_t>(elements) + 1;
  m_bySizeStride = elements + 2 * kPad;
  m_byPositionStride = elements + 1 + kPad;
  m_bySize.assign(sizes * static_cast<std::size_t>(m_bySizeStride), 0.0f);
  m_fromFirst.assign(static_cast<std::size_t>(elements) * static_cast<std::size_t>(m_byPositionStride), 0.0f);
  m_fromLast.assign(m_fromFirst.size(), 0.0f);
  for (int N = 1; N <= elements; ++N)
    for (int kp = 0; kp < N; ++kp) {
      float const w =
          p.windowWeights ? p.windowWeights[windowWeightIndex(N, kp)] : windowWeight(p.beamformerType, kp, N);
      m_bySize[static_cast<std::size_t>(offsetBySize(N) + kp)] = w;
      m_fromFirst[static_cast<std::size_t>(kp * m_byPositionStride + N)] = w;
      m_fromLast[static_cast<std::size_t>((N - 1 - kp) * m_byPositionStride + N)] = w;
    }
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
