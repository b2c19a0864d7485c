/*
 * Resolves four driver functions once, by name, through the runtime's entry-point query at a fixed
 * API version; any that is not found stays null.
 */
#include "DriverEntryPoints.h"

#include "Device.h"

#include <cuda_runtime.h>

namespace Valdoran::CUDA {
namespace {

/// The driver API version whose signatures the pointers above follow.
constexpr unsigned kDriverApiVersion = 12000;

template <typename F>
void lookUp(char const* symbol, F& function) {
  void* address = nullptr;
  cudaDriverEntryPointQueryResult found = cudaDriverEntryPointSymbolNotFound;
  // A failed query's error is taken off the runtime with cudaGetLastError so that a later check
  // does not report it.
  if (cudaGetDriverEntryPointByVersion(symbol, &address, kDriverApiVersion, cudaEnableDefault, &found) == cudaSuccess &&
      found == cudaDriverEntryPointSuccess)
    function = reinterpret_cast<F>(address);
  else
    cudaGetLastError();
}

}  // namespace

DriverEntryPoints::DriverEntryPoints() {
  // Without a device no query is made, and all pointers stay null.
  if (!hasDevice()) return;
  lookUp("cuCtxGetCurrent", ctxGetCurrent);
  lookUp("cuCtxSetCurrent", ctxSetCurrent);
  lookUp("cuDeviceGet", deviceGet);
  lookUp("cuDevicePrimaryCtxRetain", devicePrimaryCtxRetain);
}

DriverEntryPoints const& DriverEntryPoints::instance() {
  static DriverEntryPoints const entryPoints;
  return entryPoints;
}

}  // namespace Valdoran::CUDA
