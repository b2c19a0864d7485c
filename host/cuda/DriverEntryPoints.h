#pragma once

#include <cuda.h>

namespace Valdoran::CUDA {

/// Driver functions reached at run time through the runtime's entry-point
/// query. The process never links the driver library, so that it starts on a
/// machine without a driver; each pointer is null when the driver cannot be
/// reached there.
class DriverEntryPoints {
 public:
  using CtxGetCurrent = CUresult (*)(CUcontext*);
  using CtxSetCurrent = CUresult (*)(CUcontext);
  using DeviceGet = CUresult (*)(CUdevice*, int);
  using DevicePrimaryCtxRetain = CUresult (*)(CUcontext*, CUdevice);

  /// The entry points, looked up once (only when a device is present).
  static DriverEntryPoints const& instance();

  CtxGetCurrent ctxGetCurrent = nullptr;
  CtxSetCurrent ctxSetCurrent = nullptr;
  DeviceGet deviceGet = nullptr;
  DevicePrimaryCtxRetain devicePrimaryCtxRetain = nullptr;

 private:
  DriverEntryPoints();
};

}  // namespace Valdoran::CUDA
