#pragma once

namespace Valdoran::CUDA::Utils {

/// The primary context of a device, the context that the CUDA runtime itself
/// uses for that device.
class PrimaryContext {
 public:
  /// Retains the primary context of `device` and makes it current on the
  /// calling thread. The reference is kept for the life of the process (the
  /// runtime shares the same context). Returns false, after logging why, when
  /// there is no such device or the driver cannot be reached.
  static bool retain(int device);
};

}  // namespace Valdoran::CUDA::Utils
