/*
 * Checks that a CpuIsaScope sets the active instruction set for its lifetime, that it never goes
 * above the detected set even inside a lower scope, that nested scopes restore the set in reverse
 * order, and that forCpuIsa returns the argument that matches the active set.
 */
#include "host/cuda/CpuIsa.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Valdoran::CUDA {
namespace {

TEST(CpuIsa, ScopesLowerTheInstructionSetAndRestoreIt) {
  CpuIsa const detected = cpuIsa();
  {
    CpuIsaScope baseline(CpuIsa::Baseline);
    EXPECT_EQ(cpuIsa(), CpuIsa::Baseline);
    {
      // Never above what the processor executes.
      CpuIsaScope widest(CpuIsa::X86_64_V4);
      EXPECT_EQ(cpuIsa(), detected);
    }
    EXPECT_EQ(cpuIsa(), CpuIsa::Baseline);
  }
  EXPECT_EQ(cpuIsa(), detected);
}

TEST(CpuIsa, PicksTheInstanceOfTheActiveSet) {
  auto const pick = [] { return forCpuIsa(1, 3, 4); };
  for (CpuIsa isa : {CpuIsa::Baseline, CpuIsa::X86_64_V3, CpuIsa::X86_64_V4}) {
    CpuIsaScope scope(isa);
    // The expected value follows cpuIsa() inside the scope rather than isa, because the request is
    // capped at the detected set. For example, on a V3-only processor the V4 scope yields 3.
    int const expected = cpuIsa() == CpuIsa::X86_64_V4 ? 4 : cpuIsa() == CpuIsa::X86_64_V3 ? 3 : 1;
    EXPECT_EQ(pick(), expected) << cpuIsaName(isa);
  }
  EXPECT_STREQ(cpuIsaName(CpuIsa::X86_64_V3), "x86-64-v3");
}

}  // namespace
}  // namespace Valdoran::CUDA
