/*
 * Reports and clears CUDA runtime errors, and checks for or creates the calling thread's current
 * context through driver entry points.
 */
#include "Utils.h"

#include "Device.h"
#include "DriverEntryPoints.h"
#include "PrimaryContext.h"
#include "host/core/Log.h"

namespace Valdoran::CUDA::Utils {

bool printError(cudaError_t status, std::string_view what) {
  if (status == cudaSuccess) return false;
  VALDORAN_LOG(Log::Error, "CUDA",
               "CUDA error " << static_cast<int>(status) << " (" << cudaGetErrorName(status)
                             << "): " << cudaGetErrorString(status) << (what.empty() ? "" : " in ") << what);
  return true;
}

cudaError_t clearError() {
  // Without a device the runtime is not queried at all.
  if (!hasDevice()) return cudaSuccess;
  return cudaGetLastError();
}

bool hasCurrentContext() {
  auto const getCurrent = DriverEntryPoints::instance().ctxGetCurrent;
  if (!getCurrent) return false;
  CUcontext context = nullptr;
  // A context is current only when the query succeeds and returns a non-null context.
  return getCurrent(&context) == CUDA_SUCCESS && context != nullptr;
}

void ensureContext() {
  // An existing current context is left as it is; only a thread with none gets device 0's primary
  // context.
  if (!hasDevice() || hasCurrentContext()) return;
  PrimaryContext::retain(0);
}

}  // namespace Valdoran::CUDA::Utils
