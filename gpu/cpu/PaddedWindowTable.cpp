#include "gpu/cpu/PaddedWindowTable.h"

#include <algorithm>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {

void PaddedWindowTable::fill(BeamformingParameters const& p) {
  int const elements = std::max(p.elementCount, 0);
  m_stride = elements + 2 * kPad;
  m_weights.assign(static_cast<std::size_t>(elements + 1) * static_cast<std::size_t>(m_stride), 0.0f);
  for (int N = 1; N <= elements; ++N) {
    float* weights = m_weights.data() + offset(N);
    for (int kp = 0; kp < N; ++kp)
      weights[kp] = p.windowWeights ? p.windowWeights[windowWeightIndex(N, kp)] : windowWeight(p.beamformerType, kp, N);
  }
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
