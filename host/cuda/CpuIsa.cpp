/*
 * Determines once which built instruction set the processor runs, optionally lowered by an
 * environment variable. It keeps the result in a shared atomic, which CpuIsaScope overrides for a
 * scope and restores afterwards.
 */
#include "CpuIsa.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Valdoran::CUDA {
namespace {

/// What the processor executes, among the instances this build has.
CpuIsa detectedIsa() {
#if defined(VALDORAN_CPU_ISA_VARIANTS) && (defined(__x86_64__) || defined(_M_X64))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("x86-64-v4")) return CpuIsa::X86_64_V4;
  if (__builtin_cpu_supports("x86-64-v3")) return CpuIsa::X86_64_V3;
#endif
  return CpuIsa::Baseline;
}

/// The detected set, lowered by VALDORAN_CPU_ISA when that names a lower one.
CpuIsa initialIsa() {
  CpuIsa const detected = detectedIsa();
  char const* requested = std::getenv("VALDORAN_CPU_ISA");
  if (!requested) return detected;
  // An unknown name is ignored; a known one is capped by std::min at the detected set, relying on
  // the enum order Baseline < V3 < V4.
  for (CpuIsa isa : {CpuIsa::Baseline, CpuIsa::X86_64_V3, CpuIsa::X86_64_V4})
    if (std::strcmp(requested, cpuIsaName(isa)) == 0) return std::min(isa, detected);
  return detected;
}

std::atomic<CpuIsa>& activeIsa() {
  static std::atomic<CpuIsa> isa{initialIsa()};
  return isa;
}

}  // namespace

char const* cpuIsaName(CpuIsa isa) {
  switch (isa) {
    case CpuIsa::X86_64_V3: return "x86-64-v3";
    case CpuIsa::X86_64_V4: return "x86-64-v4";
    default: return "baseline";
  }
}

CpuIsa cpuIsa() { return activeIsa().load(std::memory_order_relaxed); }

CpuIsaScope::CpuIsaScope(CpuIsa isa) : m_previous(cpuIsa()) {
  // The cap is the detected set, not the environment's choice, so a scope can report a set that
  // the variable ruled out.
  activeIsa().store(std::min(isa, detectedIsa()), std::memory_order_relaxed);
}

CpuIsaScope::~CpuIsaScope() { activeIsa().store(m_previous, std::memory_order_relaxed); }

}  // namespace Valdoran::CUDA
