/*
 * Retains a device's primary context through driver entry points and makes it current, logging and
 * returning false when the driver or any step fails.
 */
#include "PrimaryContext.h"

#include "DriverEntryPoints.h"
#include "host/core/Log.h"

namespace Valdoran::CUDA::Utils {

bool PrimaryContext::retain(int device) {
  auto const& driver = DriverEntryPoints::instance();
  if (!driver.deviceGet || !driver.devicePrimaryCtxRetain || !driver.ctxSetCurrent) {
    VALDORAN_LOG(Log::Warning, "CUDA", "Cannot retain the primary context of device " << device << ": no CUDA driver");
    return false;
  }
  CUdevice handle = 0;
  CUcontext context = nullptr;
  CUresult status = driver.deviceGet(&handle, device);
  // Each step runs only after the previous one succeeded, so `status` ends as the first failing
  // driver result.
  if (status == CUDA_SUCCESS) status = driver.devicePrimaryCtxRetain(&context, handle);
  if (status == CUDA_SUCCESS) status = driver.ctxSetCurrent(context);
  if (status != CUDA_SUCCESS) {
    VALDORAN_LOG(Log::Error, "CUDA",
                 "Cannot retain the primary context of device " << device << ": driver status " << status);
    return false;
  }
  return true;
}

}  // namespace Valdoran::CUDA::Utils
