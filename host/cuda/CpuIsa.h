#pragma once

namespace Valdoran::CUDA {

/// The instruction sets that the CPU instances of the kernels are built for,
/// each from the same source: the build's baseline and, on x86-64, also
/// x86-64-v3 (AVX2, FMA) and x86-64-v4 (AVX-512). A program built on one
/// machine runs on another: it picks at run time the richest instance that
/// the processor can execute.
enum class CpuIsa { Baseline = 0, X86_64_V3 = 1, X86_64_V4 = 2 };

/// The name of an instruction set: "baseline", "x86-64-v3" or "x86-64-v4".
char const* cpuIsaName(CpuIsa isa);

/// The richest instruction set of this processor that the program has
/// instances for, detected once. The environment variable VALDORAN_CPU_ISA,
/// set to one of the names, lowers it (it never raises it above what the
/// processor executes): for comparing the instances, or for ruling one out.
CpuIsa cpuIsa();

/// Lowers what `cpuIsa()` reports to `isa` (or to what the processor
/// executes, if that is less) until the scope ends. For tests that compare
/// the instances; not for use while kernels run on other threads.
class CpuIsaScope {
 public:
  explicit CpuIsaScope(CpuIsa isa);
  ~CpuIsaScope();
  CpuIsaScope(CpuIsaScope const&) = delete;
  CpuIsaScope& operator=(CpuIsaScope const&) = delete;

 private:
  CpuIsa m_previous;
};

/// The one of three instances of a function (the same function built for
/// each instruction set) that runs on this processor.
template <typename F>
F forCpuIsa(F baseline, F x86_64_v3, F x86_64_v4) {
  switch (cpuIsa()) {
    case CpuIsa::X86_64_V4: return x86_64_v4;
    case CpuIsa::X86_64_V3: return x86_64_v3;
    default: return baseline;
  }
}

}  // namespace Valdoran::CUDA
